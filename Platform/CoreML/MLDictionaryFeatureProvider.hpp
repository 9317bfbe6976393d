/*
 * A feature provider backed by an ordered map, built from ready values or from bare arrays. The
 * transparent comparator lets featureValue search by string_view without building a std::string.
 */
#pragma once

#include "Platform/CoreML/MLFeatureProvider.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
    using Dictionary = std::map<std::string, MLFeatureValue, std::less<>>;

    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(Dictionary dictionary);
    // Every array wrapped as a multi-array feature value; throws std::invalid_argument for a null one.
    explicit MLDictionaryFeatureProvider(
        const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

    // The reference is valid only while this provider lives; copy the map to keep it longer.
    const Dictionary& dictionary() const noexcept { return dictionary_; }

private:
    Dictionary dictionary_;
};

} // namespace platform
