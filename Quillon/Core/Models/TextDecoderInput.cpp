/*
 * Presents the arrays of one decoder step as named Core ML features. A caller learns the names
 * from featureNames and asks featureValue for each; that picks the matching field and passes it
 * through wrap. The fields are read at the time of the request, so an array replaced between steps
 * is what the next lookup returns.
 */
#include "Quillon/Core/Models/TextDecoderInput.hpp"

namespace quillon {

namespace {

// Turns a null array into an absent feature, so an unset field and an unknown name look the same
// to the caller.
std::optional<platform::MLFeatureValue> wrap(const std::shared_ptr<platform::MLMultiArray>& array)
{
    if (!array) return std::nullopt;
    return platform::MLFeatureValue(array);
}

} // namespace

TextDecoderInput::TextDecoderInput(Array input_idsArray, Array cache_lengthArray, Array key_cacheArray,
                                   Array value_cacheArray, Array kv_cache_update_maskArray,
                                   Array encoder_output_embedsArray, Array decoder_key_padding_maskArray)
    : input_ids(std::move(input_idsArray)),
      cache_length(std::move(cache_lengthArray)),
      key_cache(std::move(key_cacheArray)),
      value_cache(std::move(value_cacheArray)),
      kv_cache_update_mask(std::move(kv_cache_update_maskArray)),
      encoder_output_embeds(std::move(encoder_output_embedsArray)),
      decoder_key_padding_mask(std::move(decoder_key_padding_maskArray))
{
}

// Lists a name even when its field is null, so a listed name can still yield nothing. A new input
// needs an entry here and a branch in featureValue.
std::set<std::string> TextDecoderInput::featureNames() const
{
    return {"input_ids",
            "cache_length",
            "key_cache",
            "value_cache",
            "kv_cache_update_mask",
            "encoder_output_embeds",
            "decoder_key_padding_mask"};
}

std::optional<platform::MLFeatureValue> TextDecoderInput::featureValue(std::string_view name) const
{
    if (name == "input_ids") return wrap(input_ids);
    if (name == "cache_length") return wrap(cache_length);
    if (name == "key_cache") return wrap(key_cache);
    if (name == "value_cache") return wrap(value_cache);
    if (name == "kv_cache_update_mask") return wrap(kv_cache_update_mask);
    if (name == "encoder_output_embeds") return wrap(encoder_output_embeds);
    if (name == "decoder_key_padding_mask") return wrap(decoder_key_padding_mask);
    return std::nullopt;
}

} // namespace quillon
