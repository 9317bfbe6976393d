#pragma once

#include "Platform/CoreML/Whisper/LargePageBuffer.hpp"

#include <cstddef>

namespace platform {

// Cross-attention keys and values of every decoder layer for one encoder output, laid out in
// the order a decoder step reads them (see WhisperDecoder): per head, per block of frames,
// contiguous, keys channel-major and values time-major, so a step streams both and sums without
// reducing across vector lanes. Computed once per window and shared by its steps.
struct WhisperCrossAttention {
    whisper::LargePageBuffer storage; // float [layers][keys, values][audioFrames·width]
    std::size_t layerSize = 0;        // audioFrames·width

    float* keys(std::size_t layer) { return reinterpret_cast<float*>(storage.data()) + 2 * layer * layerSize; }
    float* values(std::size_t layer) { return keys(layer) + layerSize; }
    const float* keys(std::size_t layer) const
    {
        return reinterpret_cast<const float*>(storage.data()) + 2 * layer * layerSize;
    }
    const float* values(std::size_t layer) const { return keys(layer) + layerSize; }
};

} // namespace platform
