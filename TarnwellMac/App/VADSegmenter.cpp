/*
 * Tracks one open segment and, within it, the start of the current run of quiet batches. The
 * length limit is checked before loudness, so continuous speech is cut too.
 */
#include "TarnwellMac/App/VADSegmenter.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"

namespace tarnwell {

VADSegmenter::VADSegmenter(VADSegmenterConfig config, SegmentClosed onSegmentClosed)
    : config_(config), onSegmentClosed_(std::move(onSegmentClosed))
{
}

double VADSegmenter::seconds(std::int64_t sampleCount) const
{
    return static_cast<double>(sampleCount) / platform::speechSampleRate;
}

void VADSegmenter::processBatch(float rms, std::int64_t batchSize, std::int64_t absoluteOffset)
{
    const std::lock_guard lock(mutex_);
    const std::int64_t end = absoluteOffset + batchSize;
    if (seconds(end - segmentStartSample_) >= config_.maxWindowDuration) {
        closeSegment(end);
        return;
    }
    // Negated rather than written as >=, because a comparison with NaN is false and must land on
    // the speech side.
    if (!(rms < config_.silenceThresholdRMS)) {
        silenceStartSample_.reset();
        return;
    }
    if (!silenceStartSample_) {
        silenceStartSample_ = absoluteOffset;
        return;
    }
    // With 1600-sample batches and silence from sample 16000, the fourth quiet batch ends at
    // 22400: 6400 samples, 0.4 s, so it closes.
    if (seconds(end - *silenceStartSample_) >= config_.minSilenceDuration) {
        closeSegment(end);
    }
}

void VADSegmenter::closeSegment(std::int64_t to)
{
    if (seconds(to - segmentStartSample_) >= config_.minSegmentDuration) {
        const std::int64_t index = nextSegmentIndex_++;
        if (onSegmentClosed_) {
            onSegmentClosed_(index, segmentStartSample_, to);
        }
    }
    // A dropped segment still moves the start but uses no index, so handed-on indices have no
    // gaps.
    segmentStartSample_ = to;
    silenceStartSample_.reset();
}

std::int64_t VADSegmenter::segmentStartSample() const
{
    const std::lock_guard lock(mutex_);
    return segmentStartSample_;
}

std::int64_t VADSegmenter::nextSegmentIndex() const
{
    const std::lock_guard lock(mutex_);
    return nextSegmentIndex_;
}

} // namespace tarnwell
