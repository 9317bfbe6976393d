/*
 * Holds the stateless sample arithmetic of the audio processor: cutting model windows, measuring
 * loudness and deciding whether there is voice. The frame test compares plain RMS with a
 * threshold, while the live test works on relative energies that were computed earlier, one per
 * buffer.
 */
#include "Quillon/Core/Audio/AudioProcessor.hpp"

#include <algorithm>
#include <cmath>

#include "BrackenCore/Logging.hpp"
#include "Platform/Accelerate/Vdsp.hpp"

namespace quillon {

namespace {

using platform::MLMultiArray;

// This is -60 dB, the level that counts as 0 when no reference is given.
constexpr float kDefaultReferenceRms = 0.001f;
// Keeps the reference at -160 dB or above, as the logarithm of zero would be minus infinity.
constexpr float kSmallestReferenceRms = 1e-8f;
// One relative-energy entry per buffer of a tenth of a second.
constexpr float kSecondsPerEnergyEntry = 0.1f;
constexpr std::size_t kNewestEntriesIgnored = 10;

// Decibels relative to full scale.
float decibels(float rms)
{
    // An RMS of 0.1 gives -20, and silence gives minus infinity.
    return 20 * std::log10(rms);
}

} // namespace

std::shared_ptr<MLMultiArray> AudioProcessor::padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                        std::int64_t toLength) const
{
    return padOrTrimAudio(samples, startAt, toLength);
}

std::shared_ptr<MLMultiArray> AudioProcessor::padOrTrimAudio(std::span<const float> samples, std::int64_t startAt,
                                                             std::int64_t toLength, bool /*saveSegment*/)
{
    const auto count = static_cast<std::int64_t>(samples.size());
    // This also turns away empty input, where even a start of 0 is not below the count.
    if (startAt < 0 || startAt >= count) {
        bracken::Logging::error("startIndex is outside the buffer size");
        return nullptr;
    }
    if (toLength < 1) {
        bracken::Logging::error("toLength must be positive");
        return nullptr;
    }
    // A new array is zero-filled, so only the copied part is written.
    auto window =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{toLength}, platform::MLMultiArrayDataType::float32);
    // With 10 samples, a start of 8 and a length of 5 this is min(13, 10) - 8 = 2, and the other
    // three elements stay zero.
    const std::int64_t copyCount = std::min(startAt + toLength, count) - startAt;
    const auto source = samples.subspan(static_cast<std::size_t>(startAt), static_cast<std::size_t>(copyCount));
    platform::vDSP::mmov(source, window->values<float>().first(source.size()));
    return window;
}

AudioProcessor::Energy AudioProcessor::calculateEnergy(std::span<const float> samples)
{
    return {.avg = platform::vDSP::rmsqv(samples),
            .max = platform::vDSP::maxmgv(samples),
            .min = platform::vDSP::minmgv(samples)};
}

float AudioProcessor::calculateAverageEnergy(std::span<const float> samples)
{
    return platform::vDSP::rmsqv(samples);
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> samples, std::optional<float> relativeTo)
{
    const float signal = decibels(calculateAverageEnergy(samples));
    const float reference = decibels(relativeTo ? std::max(*relativeTo, kSmallestReferenceRms) : kDefaultReferenceRms);
    // An RMS of 0.01 is -40 dB, so against the default reference it gives (-40 + 60) / 60, about
    // 0.33.
    const float relative = (signal - reference) / (0 - reference);
    // Needed before the clamp, which would pass NaN through. Full-scale samples against a
    // reference of 1 end up here as 0 / 0.
    if (std::isnan(relative)) return 0;
    return std::clamp(relative, 0.0f, 1.0f);
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> samples,
                                                                 std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples,
                                                                 float energyThreshold)
{
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<bool> activity;
    // A negative count would turn into a huge size and make the reservation throw.
    activity.reserve(static_cast<std::size_t>(std::max<std::int64_t>(chunkCount, 0)));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = std::clamp<std::int64_t>(i * frameLengthSamples, 0, count);
        // With 10 samples, a frame length of 4 and an overlap of 2, the frames are 0-6, 4-10 and
        // 8-10, and a fourth is empty. Using the start as the lower bound keeps the length from
        // going negative.
        const std::int64_t end =
            std::clamp<std::int64_t>(i * frameLengthSamples + frameLengthSamples + frameOverlapSamples, start, count);
        const auto frame = samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        activity.push_back(calculateAverageEnergy(frame) > energyThreshold);
    }
    return activity;
}

bool AudioProcessor::isVoiceDetected(std::span<const float> relativeEnergies, float nextBufferInSeconds,
                                     float silenceThreshold)
{
    const float entries = nextBufferInSeconds / kSecondsPerEnergyEntry;
    std::size_t recent = 0;
    // Comparing before the cast keeps a huge or infinite time from overflowing it. NaN fails both
    // tests and leaves the count at 0.
    if (entries >= static_cast<float>(relativeEnergies.size())) {
        recent = relativeEnergies.size();
    } else if (entries > 0) {
        recent = static_cast<std::size_t>(entries);
    }
    const auto latest = relativeEnergies.last(recent);
    // Of 30 entries the oldest 20 are kept, of 15 the oldest 10, and of 6 all of them. The inner
    // minimum stops the unsigned subtraction from wrapping below zero.
    const std::size_t kept = std::min(
        latest.size(), std::max(latest.size() - std::min(latest.size(), kNewestEntriesIgnored), kNewestEntriesIgnored));
    const auto inspected = latest.first(kept);
    // With nothing to inspect the answer is false.
    return std::any_of(inspected.begin(), inspected.end(), [=](float energy) { return energy > silenceThreshold; });
}

} // namespace quillon
