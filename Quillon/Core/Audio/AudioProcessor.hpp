#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Quillon/Core/Audio/AudioProcessing.hpp"

namespace quillon {

// The engine's default audio front end: window padding, and energy measures and voice tests
// on 16 kHz mono samples in -1 ... 1. Every type-level operation is stateless and may run on
// any thread.
class AudioProcessor : public AudioProcessing {
public:
    // Root mean square, largest and smallest magnitude of some samples.
    struct Energy {
        float avg = 0;
        float max = 0;
        float min = 0;
        bool operator==(const Energy&) const = default;
    };

    // padOrTrimAudio without the flag.
    std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                      std::int64_t toLength) const override;

    // The samples from `startAt` on, cut or zero-filled to `toLength` float32 elements. Logs
    // "startIndex is outside the buffer size" and gives null when `startAt` is negative or not
    // below the sample count (so always for no samples); a `toLength` below 1 gives null too.
    // `saveSegment` changes nothing.
    static std::shared_ptr<platform::MLMultiArray> padOrTrimAudio(std::span<const float> samples, std::int64_t startAt,
                                                                  std::int64_t toLength, bool saveSegment = false);

    // Each gives 0 for no samples.
    static Energy calculateEnergy(std::span<const float> samples);
    static float calculateAverageEnergy(std::span<const float> samples);

    // The RMS level in decibels placed between the reference (0) and full scale (1), clamped to
    // 0 ... 1. The reference RMS is 0.001 when absent and at least 1e-8; an infinite reference,
    // silence or a NaN result give 0.
    static float calculateRelativeEnergy(std::span<const float> samples,
                                         std::optional<float> relativeTo = std::nullopt);

    // Whether each of `chunkCount` frames, starting every `frameLengthSamples` and reaching
    // `frameOverlapSamples` further, has an RMS strictly above `energyThreshold`. Frames are cut
    // at the end of the samples; one that starts past it is empty and silent. A negative
    // count gives no frames.
    static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> samples, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples,
                                                            std::int64_t frameOverlapSamples, float energyThreshold);

    // Whether speech is in the latest `nextBufferInSeconds` of relative energies, one entry per
    // 0.1 s: of those entries the newest ten are left out, though the oldest ten (all, when
    // fewer) are always kept, and any kept one strictly above `silenceThreshold` counts. A NaN
    // or negative time looks at nothing.
    static bool isVoiceDetected(std::span<const float> relativeEnergies, float nextBufferInSeconds,
                                float silenceThreshold);
};

} // namespace quillon
