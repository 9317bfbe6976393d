#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Kinds of feature values, with Core ML's raw values.
enum class MLFeatureType { invalid = 0, int64 = 1, float64 = 2, string = 3, multiArray = 5 };

// "int64", "float64", "string", "multiArray": the names model.json uses.
std::string to_string(MLFeatureType type);
std::optional<MLFeatureType> featureTypeFromString(std::string_view name);

} // namespace platform
