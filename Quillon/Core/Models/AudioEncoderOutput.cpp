#include "Quillon/Core/Models/AudioEncoderOutput.hpp"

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

AudioEncoderOutput::AudioEncoderOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : provider(std::move(features))
{
    if (!provider) throw std::invalid_argument("AudioEncoderOutput needs a feature provider");
}

AudioEncoderOutput::AudioEncoderOutput(std::shared_ptr<platform::MLMultiArray> encoder_output_embedsArray)
    : provider(std::make_shared<platform::MLDictionaryFeatureProvider>(
          std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
              {"encoder_output_embeds", std::move(encoder_output_embedsArray)}}))
{
}

std::set<std::string> AudioEncoderOutput::featureNames() const
{
    return provider->featureNames();
}

std::optional<platform::MLFeatureValue> AudioEncoderOutput::featureValue(std::string_view name) const
{
    return provider->featureValue(name);
}

std::shared_ptr<platform::MLMultiArray> AudioEncoderOutput::encoder_output_embeds() const
{
    return multiArray(*provider, "encoder_output_embeds");
}

} // namespace quillon
