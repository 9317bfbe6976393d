#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillon/Core/Models/TranscriptionResult.hpp"

namespace quillon::TranscriptionUtilities {

// The segment moved `seekTime` seconds later (its words too).
TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

// One line per segment: its text, or "[start --> end] text" with two decimals.
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps);

// The leading words of `second` that match `first` word by word, ignoring case, hyphens,
// punctuation and spacing.
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                const std::vector<WordTiming>& second);
// The words of `second` after that common prefix.
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                   const std::vector<WordTiming>& second);

// One result from several (null entries are absent results): texts joined by a space (or the
// confirmed words concatenated), segments renumbered per result, timings aggregated.
std::shared_ptr<TranscriptionResult>
mergeTranscriptionResults(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                          const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

} // namespace quillon::TranscriptionUtilities
