#pragma once

#include <vector>

namespace platform {

// Cross-attention keys and values of every decoder layer for one encoder output, laid out in
// the order a decoder step reads them (see WhisperDecoder): per head, per block of frames,
// contiguous, keys channel-major and values time-major, so a step streams both and sums without
// reducing across vector lanes. Computed once per window and shared by its steps.
struct WhisperCrossAttention {
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
};

} // namespace platform
