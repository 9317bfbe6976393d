#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// A piece of a longer recording, with its own copy of the samples.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0; // index of the first sample in the whole recording
    std::vector<float> audioSamples;

    bool operator==(const AudioChunk&) const = default;
};

} // namespace quillon
