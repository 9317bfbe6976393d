/*
 * Maps feature types to their names and back through one table, so both directions agree.
 */
#include "Platform/CoreML/MLFeatureType.hpp"

#include <array>
#include <utility>

namespace platform {

namespace {

// The size is explicit: adding a type means raising the 5 as well as adding a row.
constexpr std::array<std::pair<MLFeatureType, std::string_view>, 5> kNames{{
    {MLFeatureType::invalid, "invalid"},
    {MLFeatureType::int64, "int64"},
    {MLFeatureType::float64, "float64"},
    {MLFeatureType::string, "string"},
    {MLFeatureType::multiArray, "multiArray"},
}};

} // namespace

std::string to_string(MLFeatureType type)
{
    for (const auto& [candidate, name] : kNames) {
        if (candidate == type) return std::string(name);
    }
    return "invalid";
}

std::optional<MLFeatureType> featureTypeFromString(std::string_view name)
{
    for (const auto& [type, candidate] : kNames) {
        // "invalid" is in the table for printing only; parsed as a name it gives nullopt, like an
        // unknown word.
        if (candidate == name && type != MLFeatureType::invalid) return type;
    }
    return std::nullopt;
}

} // namespace platform
