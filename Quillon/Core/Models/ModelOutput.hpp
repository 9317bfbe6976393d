#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// A model's prediction seen through named accessors: forwards to the provider it wraps.
class ModelOutput : public platform::MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    std::shared_ptr<platform::MLFeatureProvider> provider;

protected:
    // Throws std::invalid_argument naming `owner` for a null provider.
    ModelOutput(std::shared_ptr<platform::MLFeatureProvider> features, std::string_view owner);

    // The named multi-array; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> multiArray(std::string_view name) const;
};

} // namespace quillon
