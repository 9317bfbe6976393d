#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quillon/Core/Models/ModelOutput.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What the context-prefill model returns.
class TextDecoderCachePrefillOutput final : public ModelOutput {
public:
    // Throws std::invalid_argument for a null provider.
    explicit TextDecoderCachePrefillOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "key_cache_prefill", "value_cache_prefill"; throws
    // std::invalid_argument for a null array.
    TextDecoderCachePrefillOutput(std::shared_ptr<platform::MLMultiArray> key_cache_prefill,
                                  std::shared_ptr<platform::MLMultiArray> value_cache_prefill);

    // "key_cache_prefill"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> key_cache_prefill() const;
    // "value_cache_prefill"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> value_cache_prefill() const;
};

} // namespace quillon
