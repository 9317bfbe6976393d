/*
 * Judges voice by loudness alone. The constructors pass the frame layout to the base class and
 * keep the threshold here; voiceActivity works out how many frames the samples fill and leaves the
 * per-frame energy test to AudioProcessor.
 */
#include "Quillon/Core/Audio/EnergyVAD.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <cmath>

#include "Quillon/Core/Audio/AudioProcessor.hpp"

namespace quillon {

namespace {

constexpr std::int64_t kDefaultFrameLength = 1600;
constexpr float kDefaultEnergyThreshold = 0.02f;

// Truncates toward zero, so a frame length under one sample becomes 0, which the base constructor
// rejects with std::invalid_argument.
std::int64_t samplesIn(float seconds, std::int64_t sampleRate)
{
    return static_cast<std::int64_t>(seconds * static_cast<float>(sampleRate));
}

} // namespace

EnergyVAD::EnergyVAD() : EnergyVAD(platform::speechSampleRate, kDefaultFrameLength, 0, kDefaultEnergyThreshold) {}

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold_(energyThreshold)
{
}

EnergyVAD EnergyVAD::withFrameSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap,
                                      float energyThreshold)
{
    return EnergyVAD(sampleRate, samplesIn(frameLength, sampleRate), samplesIn(frameOverlap, sampleRate),
                     energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const
{
    // Rounding up gives a trailing partial frame its own entry: 4000 samples in frames of 1600
    // make 2.5, so 3 frames. Integer division would drop the last 800 samples.
    const auto frameCount = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(samples, frameCount, frameLengthSamples(),
                                                          frameOverlapSamples(), energyThreshold_);
}

} // namespace quillon
