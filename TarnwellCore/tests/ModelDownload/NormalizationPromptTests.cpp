/*
 * Pins the text of the normalization prompts, so that an accidental edit to the wording, line
 * layout or encoding fails a test.
 */
#include "TarnwellCore/ModelDownload/NormalizationPrompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Foundation/Text.hpp"

namespace tarnwell {
namespace {

TEST(NormalizationPromptTests, TheSystemPromptIsExactlyTheSevenLines)
{
    const std::string_view system = NormalizationPrompt::system;
    // The two totals check each other: the shown opening and closing lines hold 22 and 14 Cyrillic
    // letters, and 494 characters plus those 36 extra bytes gives 530.
    EXPECT_EQ(platform::Text::graphemeCount(system), 494u);
    EXPECT_EQ(system.size(), 530u) << "UTF-8 bytes, Cyrillic taking two each";
    EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 6);
    EXPECT_TRUE(
        system.starts_with("You are a text normalizer for speech-to-text output. Clean up the transcribed text:\n"
                           "- Remove filler words (ну, вот, значит, типа, как бы, эм, uh, um, like, you know, so)\n"));
    EXPECT_TRUE(system.ends_with("(hashrate, deployment, API, Docker, продакшн, деплой)\n"
                                 "- Preserve the original language (do not translate)\n"
                                 "- Do NOT add any explanations, just output the cleaned text"))
        << "no line feed at the end";
}

TEST(NormalizationPromptTests, TheUserPromptKeepsTheTranscriptUnchanged)
{
    // An empty transcript still yields the heading with its line feed; the next case shows that
    // outer spaces, tabs and inner line feeds are not trimmed.
    EXPECT_EQ(NormalizationPrompt::userPrompt(""), "Clean up this speech-to-text output:\n");
    EXPECT_EQ(NormalizationPrompt::userPrompt("  ну вот\nтак \t"),
              "Clean up this speech-to-text output:\n  ну вот\nтак \t");
}

} // namespace
} // namespace tarnwell
