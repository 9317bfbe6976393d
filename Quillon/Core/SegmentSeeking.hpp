#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Models/DecodingResult.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"

namespace quillon {

// Cuts a window's tokens into timed segments and finds where the next window starts.
class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    // The next seek in samples, and the window's segments numbered from `allSegmentsCount`
    // (absent when the window is skipped as silence).
    virtual std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>
    findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                             std::int64_t allSegmentsCount, std::int64_t currentSeek, std::int64_t segmentSize,
                             std::int64_t sampleRate, std::int64_t timeToken, std::int64_t specialToken,
                             const WhisperTokenizer& tokenizer) = 0;

    // The segments with word timings from the alignment weights. Throws WhisperError
    // (segmentingFailed) for missing or unusable weights.
    virtual std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                      const std::shared_ptr<platform::MLMultiArray>& alignmentWeights,
                      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
                      const std::string& prependPunctuations, const std::string& appendPunctuations,
                      float lastSpeechTimestamp, const DecodingOptions& options, TranscriptionTimings& timings) = 0;
};

} // namespace quillon
