#include "Quillon/Core/Models/TextDecoderOutput.hpp"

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

TextDecoderOutput::TextDecoderOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : provider(std::move(features))
{
    if (!provider) throw std::invalid_argument("TextDecoderOutput needs a feature provider");
}

TextDecoderOutput::TextDecoderOutput(std::shared_ptr<platform::MLMultiArray> logitsArray,
                                     std::shared_ptr<platform::MLMultiArray> key_cache_updatesArray,
                                     std::shared_ptr<platform::MLMultiArray> value_cache_updatesArray)
    : provider(std::make_shared<platform::MLDictionaryFeatureProvider>(
          std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
              {"logits", std::move(logitsArray)},
              {"key_cache_updates", std::move(key_cache_updatesArray)},
              {"value_cache_updates", std::move(value_cache_updatesArray)}}))
{
}

std::set<std::string> TextDecoderOutput::featureNames() const
{
    return provider->featureNames();
}

std::optional<platform::MLFeatureValue> TextDecoderOutput::featureValue(std::string_view name) const
{
    return provider->featureValue(name);
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::logits() const
{
    return multiArray(*provider, "logits");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::key_cache_updates() const
{
    return multiArray(*provider, "key_cache_updates");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::value_cache_updates() const
{
    return multiArray(*provider, "value_cache_updates");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::alignment_heads_weights() const
{
    return multiArray(*provider, "alignment_heads_weights");
}

} // namespace quillon
