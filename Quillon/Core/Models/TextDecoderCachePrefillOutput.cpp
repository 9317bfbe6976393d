#include "Quillon/Core/Models/TextDecoderCachePrefillOutput.hpp"

#include <map>
#include <stdexcept>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

namespace quillon {

namespace {

std::shared_ptr<platform::MLMultiArray> multiArray(const platform::MLFeatureProvider& provider, std::string_view name)
{
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

} // namespace

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : provider(std::move(features))
{
    if (!provider) throw std::invalid_argument("TextDecoderCachePrefillOutput needs a feature provider");
}

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(
    std::shared_ptr<platform::MLMultiArray> key_cache_prefillArray,
    std::shared_ptr<platform::MLMultiArray> value_cache_prefillArray)
    : provider(std::make_shared<platform::MLDictionaryFeatureProvider>(
          std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
              {"key_cache_prefill", std::move(key_cache_prefillArray)},
              {"value_cache_prefill", std::move(value_cache_prefillArray)}}))
{
}

std::set<std::string> TextDecoderCachePrefillOutput::featureNames() const
{
    return provider->featureNames();
}

std::optional<platform::MLFeatureValue> TextDecoderCachePrefillOutput::featureValue(std::string_view name) const
{
    return provider->featureValue(name);
}

std::shared_ptr<platform::MLMultiArray> TextDecoderCachePrefillOutput::key_cache_prefill() const
{
    return multiArray(*provider, "key_cache_prefill");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderCachePrefillOutput::value_cache_prefill() const
{
    return multiArray(*provider, "value_cache_prefill");
}

} // namespace quillon
