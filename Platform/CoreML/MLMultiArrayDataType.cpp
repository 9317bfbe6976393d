/*
 * Maps element types to byte sizes, names and raw values. The three name and raw-value lookups
 * scan one small table, while sizes come from a switch. Input that matches nothing gives 0,
 * "unknown" or an empty optional.
 */
#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <array>
#include <utility>

namespace platform {

namespace {

// A type left out here has no name and is also refused by the raw-value lookup, even if the enum
// declares it.
constexpr std::array<std::pair<MLMultiArrayDataType, std::string_view>, 5> kNames{{
    {MLMultiArrayDataType::float16, "float16"},
    {MLMultiArrayDataType::float32, "float32"},
    {MLMultiArrayDataType::float64, "float64"},
    {MLMultiArrayDataType::int32, "int32"},
    {MLMultiArrayDataType::int8, "int8"},
}};

} // namespace

std::size_t elementSize(MLMultiArrayDataType type) noexcept
{
    switch (type) {
    case MLMultiArrayDataType::float16:
        return 2;
    case MLMultiArrayDataType::float32:
        return 4;
    case MLMultiArrayDataType::float64:
        return 8;
    case MLMultiArrayDataType::int32:
        return 4;
    case MLMultiArrayDataType::int8:
        return 1;
    }
    return 0;
}

std::string to_string(MLMultiArrayDataType type)
{
    for (const auto& [candidate, name] : kNames) {
        if (candidate == type) return std::string(name);
    }
    return "unknown";
}

std::optional<MLMultiArrayDataType> multiArrayDataTypeFromString(std::string_view name)
{
    for (const auto& [type, candidate] : kNames) {
        if (candidate == name) return type;
    }
    return std::nullopt;
}

std::optional<MLMultiArrayDataType> multiArrayDataTypeFromRawValue(std::int64_t rawValue)
{
    for (const auto& [type, name] : kNames) {
        // Compared in 64 bits, so a raw value too large for the enum cannot wrap round into a
        // match.
        if (static_cast<std::int64_t>(type) == rawValue) return type;
    }
    return std::nullopt;
}

} // namespace platform
