/*
 * Serves feature values by name from a map that is filled at construction. Lookups hand out copies
 * of the stored value.
 */
#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

#include <utility>

namespace platform {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(Dictionary dictionary) : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& arrays)
{
    // A null array makes the MLFeatureValue constructor throw, and the exception leaves this
    // constructor, so no partly filled provider exists.
    for (const auto& [name, array] : arrays) dictionary_.emplace(name, MLFeatureValue(array));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const
{
    std::set<std::string> names;
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(std::string_view name) const
{
    const auto found = dictionary_.find(name);
    // A missing name is an ordinary result, not an error.
    if (found == dictionary_.end()) return std::nullopt;
    return found->second;
}

} // namespace platform
