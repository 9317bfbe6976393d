/*
 * Holds the fixed system instruction and builds the user turn that carries one transcript.
 */
#include "TarnwellCore/ModelDownload/NormalizationPrompt.hpp"

namespace tarnwell::NormalizationPrompt {

// The adjacent literals join into one, so each "\n" is the only separator between lines. The view
// points at static storage and stays valid for the whole run.
const std::string_view system =
    "You are a text normalizer for speech-to-text output. Clean up the transcribed text:\n"
    "- Remove filler words (ну, вот, значит, типа, как бы, эм, uh, um, like, you know, so)\n"
    "- Add proper punctuation (periods, commas, question marks)\n"
    "- Fix capitalization (start of sentences, proper nouns)\n"
    "- Preserve technical terms exactly as heard (hashrate, deployment, API, Docker, продакшн, деплой)\n"
    "- Preserve the original language (do not translate)\n"
    "- Do NOT add any explanations, just output the cleaned text";

std::string userPrompt(std::string_view rawText)
{
    std::string prompt = "Clean up this speech-to-text output:\n";
    // Appended without trimming or escaping; an empty transcript leaves just the heading line.
    prompt += rawText;
    return prompt;
}

} // namespace tarnwell::NormalizationPrompt
