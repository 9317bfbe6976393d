#pragma once

#include <memory>
#include <optional>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/Models/DecodingCache.hpp"

namespace quillon {

// What one decoder step gives: the logits and the step's cache vectors. `logits` is null when
// no model is loaded or the model gave none; `cache` is absent unless both cache updates came.
struct TextDecoderMLMultiArrayOutputType {
    std::shared_ptr<platform::MLMultiArray> logits;
    std::optional<DecodingCache> cache;
};

} // namespace quillon
