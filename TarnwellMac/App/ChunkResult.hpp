#pragma once

#include <cstdint>
#include <string>

namespace tarnwell {

// The cloud transcript of one speech segment.
struct ChunkResult {
    std::int64_t index = 0;
    std::string text;

    friend bool operator==(const ChunkResult&, const ChunkResult&) = default;
};

} // namespace tarnwell
