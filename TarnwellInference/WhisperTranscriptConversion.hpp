#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "TarnwellCore/Models/TranscriptionResult.hpp"
#include "TarnwellCore/Models/TranscriptionSegment.hpp"

// How the speech adapter turns the engine's result into the application's.
namespace tarnwell::WhisperTranscriptConversion {

// Segments the engine thinks are silence above this probability are dropped (equal is kept).
inline constexpr float noSpeechLimit = 0.6f;
// A kept segment's confidence never counts as less than this in the combined confidence.
inline constexpr double confidenceFloor = 1e-10;

// The application's segment, or nothing (with a "[WhisperEngine] Skipping segment" line) for a
// segment above the no-speech limit.
std::optional<TranscriptionSegment> keptSegment(const quillon::TranscriptionSegment& segment);

// Removes special tokens such as "<|en|>" and bracketed tags that start with a capital letter
// such as " [Music]" (with the white space before them), then trims the ends.
std::string stripSpecialTokens(std::string_view text);

// The geometric mean of the segments' confidences, clamped to 0...1; 0 without segments.
double combinedConfidence(std::span<const TranscriptionSegment> segments);

// The text, language, confidence and kept segments of the engine's result; the caller adds the
// identity, time stamp and processing time.
TranscriptionResult convert(const quillon::TranscriptionResult& result);

} // namespace tarnwell::WhisperTranscriptConversion
