#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// How the engine reaches its audio. Loading files and converting buffers are type-level
// operations of AudioProcessor, so callers reach them through that class.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // The samples from `startAt` as one model window: a float32 array of exactly `toLength`
    // elements, cut or zero-filled. Null when `startAt` is outside the samples.
    virtual std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                              std::int64_t toLength) const = 0;
};

} // namespace quillon
