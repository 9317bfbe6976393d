#pragma once

#include <vector>

namespace platform {

// Cross-attention keys and values of every decoder layer for one encoder output, each
// [audioFrames, width] time-major. Computed once per window and shared by its steps.
struct WhisperCrossAttention {
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
};

} // namespace platform
