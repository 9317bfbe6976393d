#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillon {

// Classifies fixed frames of 16 kHz mono samples as voiced or not, and turns the
// classification into sample ranges and silences. Frame i reads from i × frameLengthSamples,
// frameOverlapSamples further than its stride. Immutable after construction, so one detector
// may serve several tasks at once.
class VoiceActivityDetector {
public:
    // A range of samples or frames; the end is exclusive.
    struct IndexRange {
        std::int64_t startIndex = 0;
        std::int64_t endIndex = 0;
        bool operator==(const IndexRange&) const = default;
    };
    struct TimeRange {
        float startTime = 0;
        float endTime = 0;
        bool operator==(const TimeRange&) const = default;
    };

    // Throws std::invalid_argument unless the sample rate and frame length are positive and
    // the overlap is not negative.
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples);
    virtual ~VoiceActivityDetector() = default;

    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t frameLengthSamples() const { return frameLengthSamples_; }
    std::int64_t frameOverlapSamples() const { return frameOverlapSamples_; }

    // One entry per frame, true for voiced.
    virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;
    // The same as `voiceActivity`, for callers in a task.
    virtual std::vector<bool> voiceActivityAsync(std::span<const float> samples) const;

    // The voiced sample ranges: runs of voiced frames, each frame covering its stride.
    virtual std::vector<IndexRange> calculateActiveChunks(std::span<const float> samples) const;

    virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const;
    virtual float voiceActivityIndexToSeconds(std::int64_t index) const;

    // The first of the longest runs of unvoiced frames; none without one.
    virtual std::optional<IndexRange> findLongestSilence(const std::vector<bool>& activity) const;

    // Start and end seconds of each voiced range, one after another: clip timestamps for
    // decoding options.
    virtual std::vector<float> voiceActivityClipTimestamps(std::span<const float> samples) const;
    // The voiced ranges as (start, end) sample pairs.
    virtual std::vector<std::pair<std::int64_t, std::int64_t>>
    calculateNonSilentSeekClips(std::span<const float> samples) const;
    // The voiced ranges in seconds.
    virtual std::vector<TimeRange> calculateSeekTimestamps(std::span<const float> samples) const;

private:
    std::int64_t sampleRate_;
    std::int64_t frameLengthSamples_;
    std::int64_t frameOverlapSamples_;
};

} // namespace quillon
