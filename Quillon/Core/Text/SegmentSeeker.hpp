#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/Models/WordTiming.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/WarpingPath.hpp"

namespace quillon {

// The engine's segment seeker: segments from the timestamp tokens of a window, and word
// timings from the decoder's cross-attention alignment weights. Holds no state.
class SegmentSeeker : public SegmentSeeking {
public:
    std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>
    findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                             std::int64_t allSegmentsCount, std::int64_t currentSeek, std::int64_t segmentSize,
                             std::int64_t sampleRate, std::int64_t timeToken, std::int64_t specialToken,
                             const WhisperTokenizer& tokenizer) override;

    // The cheapest monotone path through the negated weights of a two-dimensional matrix [tokens,
    // frames]. Throws WhisperError (segmentingFailed) for another rank.
    virtual WarpingPath dynamicTimeWarping(const platform::MLMultiArray& matrix) const;
    // The cheapest of the three predecessors and its trace code (0 diagonal, 1 up, 2 left); left
    // also wins when diagonal and up tie for the smallest.
    virtual std::pair<double, int> minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                   double matrixValue) const;
    // The path from the corner back to the origin, in forward order. `trace` is (N+1) × (M+1).
    virtual WarpingPath backtrace(const std::vector<std::vector<int>>& trace) const;

    // Joins prepended marks to the following word and appended marks to the preceding one, then
    // drops marks left on their own. A run of marks after a word all join that word and keep its
    // timing; a run of prepended marks all join the word that follows.
    virtual std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment,
                                                      const std::string& prepended, const std::string& appended) const;

    // Word timings (window-relative seconds) of `wordTokenIds` from the weights, one row per token;
    // nothing when the tokens make fewer than two words.
    virtual std::vector<WordTiming> findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                  const platform::MLMultiArray& alignmentWeights,
                                                  const std::vector<float>& tokenLogProbs,
                                                  const WhisperTokenizer& tokenizer,
                                                  const TranscriptionTimings& timings) const;

    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                      const std::shared_ptr<platform::MLMultiArray>& alignmentWeights,
                      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
                      const std::string& prependPunctuations, const std::string& appendPunctuations,
                      float lastSpeechTimestamp, const DecodingOptions& options,
                      TranscriptionTimings& timings) override;

    // (median, max): the median positive word duration capped at 0.7 s, and twice that.
    virtual std::pair<float, float> calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
    // Words longer than `maxDuration` at a sentence mark are cut to it.
    virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                          float maxDuration) const;
    // Hands the words out to the segments by their text tokens, in absolute seconds, and moves
    // the segments' boundaries to their words.
    virtual std::vector<TranscriptionSegment>
    updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments,
                                  const std::vector<WordTiming>& mergedAlignment, std::int64_t seek,
                                  float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
                                  const WhisperTokenizer& tokenizer) const;
};

} // namespace quillon
