#pragma once

#include "Platform/CoreML/MLFeatureValue.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

// A set of named feature values: a model's inputs or the outputs of one prediction.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;

    virtual std::set<std::string> featureNames() const = 0;
    // The value whose name equals `name` exactly, or nothing.
    virtual std::optional<MLFeatureValue> featureValue(std::string_view name) const = 0;
};

} // namespace platform
