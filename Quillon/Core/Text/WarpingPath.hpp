#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// A dynamic-time-warping path: for each step, the token row and the audio frame it pairs.
struct WarpingPath {
    std::vector<std::int64_t> textIndices;
    std::vector<std::int64_t> timeIndices;

    bool operator==(const WarpingPath&) const = default;
};

} // namespace quillon
