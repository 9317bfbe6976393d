/*
 * Offers one array to a model as a named feature, with a null array turned into an absent feature
 * on the way out.
 */
#include "Quillon/Core/Models/AudioEncoderInput.hpp"

namespace quillon {

namespace {

std::optional<platform::MLFeatureValue> wrap(const std::shared_ptr<platform::MLMultiArray>& array)
{
    // Tested first so that no feature value is built around a null pointer.
    if (!array) return std::nullopt;
    return platform::MLFeatureValue(array);
}

} // namespace

AudioEncoderInput::AudioEncoderInput(Array melspectrogram_featuresArray)
    : melspectrogram_features(std::move(melspectrogram_featuresArray))
{
}

std::set<std::string> AudioEncoderInput::featureNames() const
{
    return {"melspectrogram_features"};
}

std::optional<platform::MLFeatureValue> AudioEncoderInput::featureValue(std::string_view name) const
{
    if (name == "melspectrogram_features") return wrap(melspectrogram_features);
    return std::nullopt;
}

} // namespace quillon
