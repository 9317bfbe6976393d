#pragma once

#include "TarnwellMac/App/VADSegmenterConfig.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwell {

// Cuts a recording into speech segments at pauses while it is being captured. Fed one RMS value
// per captured batch, in recording order, on the capture thread; it never sees samples. Positions
// are sample indices into the recording at 16 kHz.
class VADSegmenter {
public:
    // (segment index, first sample, end sample exclusive), on the capture thread; must not block.
    using SegmentClosed = std::function<void(std::int64_t index, std::int64_t startSample, std::int64_t endSample)>;

    explicit VADSegmenter(VADSegmenterConfig config, SegmentClosed onSegmentClosed = {});

    // One batch: `rms` of its samples (not a number counts as speech), its length, and the index
    // of its first sample. Closes the open segment at the batch's end when the segment reached the
    // maximum window or its trailing silence reached the minimum silence.
    void processBatch(float rms, std::int64_t batchSize, std::int64_t absoluteOffset);

    // Read by the finishing step once capture has stopped: the open segment (the tail) starts at
    // segmentStartSample() and takes index nextSegmentIndex().
    std::int64_t segmentStartSample() const;
    std::int64_t nextSegmentIndex() const;

private:
    // Under mutex_: hands a long enough segment on and opens the next one at `to`.
    void closeSegment(std::int64_t to);
    double seconds(std::int64_t sampleCount) const;

    const VADSegmenterConfig config_;
    const SegmentClosed onSegmentClosed_;
    // Taken for each batch: a stop reading the tail waits for a batch in progress.
    mutable std::mutex mutex_;
    std::int64_t segmentStartSample_ = 0;
    std::optional<std::int64_t> silenceStartSample_;
    std::int64_t nextSegmentIndex_ = 0;
};

} // namespace tarnwell
