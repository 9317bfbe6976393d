/*
 * Passes feature queries on to the wrapped provider and gives derived outputs a short way from a
 * name to its array. The methods dereference the provider without testing it, relying on the
 * constructor's check.
 */
#include "Quillon/Core/Models/ModelOutput.hpp"

#include <stdexcept>

namespace quillon {

ModelOutput::ModelOutput(std::shared_ptr<platform::MLFeatureProvider> features, std::string_view owner)
    : provider(std::move(features))
{
    // Tests the member, because the parameter has already been moved from.
    if (!provider) throw std::invalid_argument(std::string(owner) + " needs a feature provider");
}

std::set<std::string> ModelOutput::featureNames() const
{
    return provider->featureNames();
}

std::optional<platform::MLFeatureValue> ModelOutput::featureValue(std::string_view name) const
{
    return provider->featureValue(name);
}

std::shared_ptr<platform::MLMultiArray> ModelOutput::multiArray(std::string_view name) const
{
    const auto value = provider->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

} // namespace quillon
