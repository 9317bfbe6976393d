#pragma once

#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"

namespace quillon {

// Calls a frame voiced when the root mean square of its samples is strictly above a fixed
// threshold.
class EnergyVAD : public VoiceActivityDetector {
public:
    // The default detector: 16 kHz, 1600-sample frames (0.1 s), no overlap, threshold 0.02.
    EnergyVAD();
    EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
              float energyThreshold);
    // Frame length and overlap in seconds, each times the rate in single precision and
    // truncated to whole samples.
    static EnergyVAD withFrameSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap,
                                      float energyThreshold);

    float energyThreshold() const { return energyThreshold_; }

    // ceil(samples ÷ frame length) frames, the last possibly shorter; none for no samples.
    std::vector<bool> voiceActivity(std::span<const float> samples) const override;

private:
    float energyThreshold_;
};

} // namespace quillon
