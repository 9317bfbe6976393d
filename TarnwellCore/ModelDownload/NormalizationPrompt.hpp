#pragma once

#include <string>
#include <string_view>

// The fixed clean-up instruction of the local clean-up model and the user turn around a transcript.
namespace tarnwell::NormalizationPrompt {

// Seven lines joined by single line feeds, none at the end (494 characters, 530 UTF-8 bytes).
extern const std::string_view system;

// "Clean up this speech-to-text output:\n" immediately followed by the transcript, unchanged.
std::string userPrompt(std::string_view rawText);

} // namespace tarnwell::NormalizationPrompt
