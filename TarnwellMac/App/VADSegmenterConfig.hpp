#pragma once

namespace tarnwell {

// Where the live segmenter cuts a recording: at 0.4 s of silence below the threshold, at the
// latest after 30 s; closed segments shorter than 0.5 s are dropped.
struct VADSegmenterConfig {
    static constexpr float defaultSilenceThresholdRMS = 0.0316f;

    float silenceThresholdRMS = defaultSilenceThresholdRMS;
    double minSilenceDuration = 0.4;
    double maxWindowDuration = 30;
    double minSegmentDuration = 0.5;
};

} // namespace tarnwell
