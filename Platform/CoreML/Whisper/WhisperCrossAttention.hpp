#pragma once

#include "Platform/CoreML/Whisper/LargePageBuffer.hpp"
#include "Platform/Foundation/Float16.hpp"

#include <cstddef>

namespace platform {

// Cross-attention keys and values of every decoder layer for one encoder output, laid out in
// the order a decoder step reads them (see WhisperDecoder): per head, per block of frames,
// contiguous, keys channel-major and values time-major, so a step streams both and sums without
// reducing across vector lanes. Held in float16, as the encoder output they come from is: half
// the bytes a step streams. Computed once per window and shared by its steps.
struct WhisperCrossAttention {
    whisper::LargePageBuffer storage; // Float16 [layers][keys, values][audioFrames·width]
    std::size_t layerSize = 0;        // audioFrames·width

    Float16* keys(std::size_t layer) { return reinterpret_cast<Float16*>(storage.data()) + 2 * layer * layerSize; }
    Float16* values(std::size_t layer) { return keys(layer) + layerSize; }
    const Float16* keys(std::size_t layer) const
    {
        return reinterpret_cast<const Float16*>(storage.data()) + 2 * layer * layerSize;
    }
    const Float16* values(std::size_t layer) const { return keys(layer) + layerSize; }
};

} // namespace platform
