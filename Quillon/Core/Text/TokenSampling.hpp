#pragma once

#include <cstdint>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/Text/SamplingResult.hpp"

namespace quillon {

// Picks the next token from one step's filtered logits and closes a finished sequence. One
// decoding uses a sampler at a time.
class TokenSampling {
public:
    virtual ~TokenSampling() = default;

    // `logits` is Float16 [1, 1, V]; returns `tokens` and `logProbs` with the chosen token appended.
    virtual SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    virtual SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) = 0;
};

} // namespace quillon
