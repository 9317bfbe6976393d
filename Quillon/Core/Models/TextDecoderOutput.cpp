/*
 * Gives named access to the arrays one decoder step yields, all held in a single feature provider
 * owned by the base class. That provider is either the model's own prediction or a dictionary
 * built from separate arrays. The getters find their array by key through multiArray and do not
 * care which constructor ran.
 */
#include "Quillon/Core/Models/TextDecoderOutput.hpp"

#include <map>
#include <stdexcept>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

namespace quillon {

TextDecoderOutput::TextDecoderOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : ModelOutput(std::move(features), "TextDecoderOutput")
{
}

// No alignment weights are taken here, so alignment_heads_weights() gives null on an object built
// this way. The keys must match the getters' strings.
TextDecoderOutput::TextDecoderOutput(std::shared_ptr<platform::MLMultiArray> logitsArray,
                                     std::shared_ptr<platform::MLMultiArray> key_cache_updatesArray,
                                     std::shared_ptr<platform::MLMultiArray> value_cache_updatesArray)
    : ModelOutput(std::make_shared<platform::MLDictionaryFeatureProvider>(
                      std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
                          {"logits", std::move(logitsArray)},
                          {"key_cache_updates", std::move(key_cache_updatesArray)},
                          {"value_cache_updates", std::move(value_cache_updatesArray)}}),
                  "TextDecoderOutput")
{
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::logits() const
{
    return multiArray("logits");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::key_cache_updates() const
{
    return multiArray("key_cache_updates");
}

std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::value_cache_updates() const
{
    return multiArray("value_cache_updates");
}

// Depends on the model: only an object built from a feature provider can have this entry, so test
// for null before use.
std::shared_ptr<platform::MLMultiArray> TextDecoderOutput::alignment_heads_weights() const
{
    return multiArray("alignment_heads_weights");
}

} // namespace quillon
