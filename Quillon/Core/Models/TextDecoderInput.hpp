#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The text decoder's inputs for one step.
class TextDecoderInput final : public platform::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    TextDecoderInput(Array input_ids, Array cache_length, Array key_cache, Array value_cache,
                     Array kv_cache_update_mask, Array encoder_output_embeds, Array decoder_key_padding_mask);

    // "input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask", "encoder_output_embeds",
    // "decoder_key_padding_mask".
    std::set<std::string> featureNames() const override;
    // The field named exactly `name`; nothing for another name or an empty field.
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    Array input_ids;
    Array cache_length;
    Array key_cache;
    Array value_cache;
    Array kv_cache_update_mask;
    Array encoder_output_embeds;
    Array decoder_key_padding_mask;
};

} // namespace quillon
