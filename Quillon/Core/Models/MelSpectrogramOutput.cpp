#include "Quillon/Core/Models/MelSpectrogramOutput.hpp"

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

MelSpectrogramOutput::MelSpectrogramOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : provider(std::move(features))
{
    if (!provider) throw std::invalid_argument("MelSpectrogramOutput needs a feature provider");
}

MelSpectrogramOutput::MelSpectrogramOutput(std::shared_ptr<platform::MLMultiArray> melspectrogramFeaturesArray)
    : provider(std::make_shared<platform::MLDictionaryFeatureProvider>(
          std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
              {"melspectrogram_features", std::move(melspectrogramFeaturesArray)}}))
{
}

std::set<std::string> MelSpectrogramOutput::featureNames() const
{
    return provider->featureNames();
}

std::optional<platform::MLFeatureValue> MelSpectrogramOutput::featureValue(std::string_view name) const
{
    return provider->featureValue(name);
}

std::shared_ptr<platform::MLMultiArray> MelSpectrogramOutput::melspectrogramFeatures() const
{
    return multiArray(*provider, "melspectrogram_features");
}

} // namespace quillon
