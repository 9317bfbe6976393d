/*
 * Wraps either a prediction or a bare array as the mel result, and reads the features back by
 * name. Both constructors end in ModelOutput, so the accessor takes the same path for each.
 */
#include "Quillon/Core/Models/MelSpectrogramOutput.hpp"

#include <map>
#include <stdexcept>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

namespace quillon {

MelSpectrogramOutput::MelSpectrogramOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : ModelOutput(std::move(features), "MelSpectrogramOutput")
{
}

// The key must equal the name melspectrogramFeatures() looks up, or that accessor would find
// nothing.
MelSpectrogramOutput::MelSpectrogramOutput(std::shared_ptr<platform::MLMultiArray> melspectrogramFeaturesArray)
    : ModelOutput(std::make_shared<platform::MLDictionaryFeatureProvider>(
                      std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
                          {"melspectrogram_features", std::move(melspectrogramFeaturesArray)}}),
                  "MelSpectrogramOutput")
{
}

std::shared_ptr<platform::MLMultiArray> MelSpectrogramOutput::melspectrogramFeatures() const
{
    return multiArray("melspectrogram_features");
}

} // namespace quillon
