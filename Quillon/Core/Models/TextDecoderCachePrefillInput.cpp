/*
 * Offers the task and language arrays to a model as two named features, each looked up
 * independently, so one can be absent while the other is present.
 */
#include "Quillon/Core/Models/TextDecoderCachePrefillInput.hpp"

namespace quillon {

namespace {

std::optional<platform::MLFeatureValue> wrap(const std::shared_ptr<platform::MLMultiArray>& array)
{
    // Tested first so that no feature value is built around a null pointer.
    if (!array) return std::nullopt;
    return platform::MLFeatureValue(array);
}

} // namespace

TextDecoderCachePrefillInput::TextDecoderCachePrefillInput(Array taskArray, Array languageArray)
    : task(std::move(taskArray)), language(std::move(languageArray))
{
}

std::set<std::string> TextDecoderCachePrefillInput::featureNames() const
{
    // These names must stay in step with the comparisons in featureValue().
    return {"task", "language"};
}

std::optional<platform::MLFeatureValue> TextDecoderCachePrefillInput::featureValue(std::string_view name) const
{
    if (name == "task") return wrap(task);
    if (name == "language") return wrap(language);
    return std::nullopt;
}

} // namespace quillon
