/*
 * Gives named access to the two arrays of a context-prefill prediction, whether they come in a
 * model's feature provider or as two separate arrays. Both constructors hand the base class a
 * single provider plus a type name, and the getters look their array up by key through multiArray,
 * so they work the same for either source.
 */
#include "Quillon/Core/Models/TextDecoderCachePrefillOutput.hpp"

#include <map>
#include <stdexcept>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

namespace quillon {

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : ModelOutput(std::move(features), "TextDecoderCachePrefillOutput")
{
}

// The map keys must stay identical to the strings the getters pass, since the name is the sole
// link between an array and its getter.
TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(
    std::shared_ptr<platform::MLMultiArray> key_cache_prefillArray,
    std::shared_ptr<platform::MLMultiArray> value_cache_prefillArray)
    : ModelOutput(std::make_shared<platform::MLDictionaryFeatureProvider>(
                      std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
                          {"key_cache_prefill", std::move(key_cache_prefillArray)},
                          {"value_cache_prefill", std::move(value_cache_prefillArray)}}),
                  "TextDecoderCachePrefillOutput")
{
}

std::shared_ptr<platform::MLMultiArray> TextDecoderCachePrefillOutput::key_cache_prefill() const
{
    return multiArray("key_cache_prefill");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderCachePrefillOutput::value_cache_prefill() const
{
    return multiArray("value_cache_prefill");
}

} // namespace quillon
