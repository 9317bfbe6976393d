#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// Forbids tokens before sampling by writing -infinity into their logits.
class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;

    // `logits` is Float16 [1, 1, V]; `tokens` is the sequence so far, prompt included. Changes the
    // array in place and returns it.
    virtual std::shared_ptr<platform::MLMultiArray> filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>& tokens) = 0;
};

} // namespace quillon
