/*
 * Describes one named feature of a model: its type, whether it is optional, and the array
 * constraint where one applies.
 */
#pragma once

#include "Platform/CoreML/MLFeatureType.hpp"
#include "Platform/CoreML/MLMultiArrayConstraint.hpp"

#include <optional>
#include <string>

namespace platform {

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint; // present for multi-array features
};

} // namespace platform
