#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// The sequence after one sampling step.
struct SamplingResult {
    std::vector<std::int64_t> tokens; // the whole sequence so far
    std::vector<float> logProbs;      // one per token, in the same order
    bool completed = false;           // the sequence has ended

    bool operator==(const SamplingResult&) const = default;
};

} // namespace quillon
