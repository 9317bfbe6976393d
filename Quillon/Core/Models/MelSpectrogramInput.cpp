/*
 * Presents the audio array to a model as a named feature, reporting a null array as an absent
 * feature.
 */
#include "Quillon/Core/Models/MelSpectrogramInput.hpp"

namespace quillon {

namespace {

std::optional<platform::MLFeatureValue> wrap(const std::shared_ptr<platform::MLMultiArray>& array)
{
    // Tested first so that no feature value is built around a null pointer.
    if (!array) return std::nullopt;
    return platform::MLFeatureValue(array);
}

} // namespace

MelSpectrogramInput::MelSpectrogramInput(Array audioArray) : audio(std::move(audioArray)) {}

std::set<std::string> MelSpectrogramInput::featureNames() const
{
    return {"audio"};
}

std::optional<platform::MLFeatureValue> MelSpectrogramInput::featureValue(std::string_view name) const
{
    if (name == "audio") return wrap(audio);
    return std::nullopt;
}

} // namespace quillon
