#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quillon/Core/Models/ModelOutput.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What one text-decoder step returns.
class TextDecoderOutput final : public ModelOutput {
public:
    // Throws std::invalid_argument for a null provider.
    explicit TextDecoderOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "logits", "key_cache_updates", "value_cache_updates"; throws
    // std::invalid_argument for a null array.
    TextDecoderOutput(std::shared_ptr<platform::MLMultiArray> logits,
                      std::shared_ptr<platform::MLMultiArray> key_cache_updates,
                      std::shared_ptr<platform::MLMultiArray> value_cache_updates);

    // "logits"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> logits() const;
    // "key_cache_updates"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> key_cache_updates() const;
    // "value_cache_updates"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> value_cache_updates() const;
    // "alignment_heads_weights"; nothing when the model has no such output.
    std::shared_ptr<platform::MLMultiArray> alignment_heads_weights() const;
};

} // namespace quillon
