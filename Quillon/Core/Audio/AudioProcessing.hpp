#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Graphics/CGImage.hpp"
#include "Platform/Graphics/CGSize.hpp"

namespace quillon {

// How the engine reaches its audio. Loading files and converting buffers are type-level
// operations of AudioProcessor, so callers reach them through that class. Live capture itself
// (starting, pausing, resuming and stopping a recording) is not part of this interface yet;
// what it records is kept and read through the members below.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // Every captured 16 kHz sample since the recording began, oldest first.
    virtual std::vector<float> audioSamples() const = 0;
    // Keeps only the newest `keepingLast` samples. Throws std::invalid_argument for a negative count.
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    // The relative energy (0 ... 1) of every captured buffer, in capture order.
    virtual std::vector<float> relativeEnergy() const = 0;
    // Buffers per progress line of a recording.
    virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t window) = 0;

    // The samples from `startAt` as one model window: a float32 array of exactly `toLength`
    // elements, cut or zero-filled. Null when `startAt` is outside the samples.
    virtual std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                              std::int64_t toLength) const = 0;

    // The samples' raw bytes as a bitmap of the size's whole width and height: four bytes (one
    // float) a pixel, read as premultiplied BGRA. Null when the size is not positive and finite
    // or the samples hold fewer than width × height floats; extra samples are left out.
    std::optional<platform::CGImage> createWaveformImage(std::span<const float> audio, platform::CGSize size) const;
};

} // namespace quillon
