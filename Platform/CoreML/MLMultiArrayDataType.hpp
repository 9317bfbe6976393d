#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Element types of a multi-array, with Core ML's raw values (kind bits | element width).
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600, // "Double"
    int32 = 131104,
    int8 = 131080,
};

std::size_t elementSize(MLMultiArrayDataType type) noexcept;

// "float16", "float32", "float64", "int32", "int8": the names model.json uses.
std::string to_string(MLMultiArrayDataType type);
std::optional<MLMultiArrayDataType> multiArrayDataTypeFromString(std::string_view name);
std::optional<MLMultiArrayDataType> multiArrayDataTypeFromRawValue(std::int64_t rawValue);

// The data type whose elements are stored as T.
template <class T>
struct MLScalar;
template <>
struct MLScalar<Float16> {
    static constexpr MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
};
template <>
struct MLScalar<float> {
    static constexpr MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
};
template <>
struct MLScalar<double> {
    static constexpr MLMultiArrayDataType dataType = MLMultiArrayDataType::float64;
};
template <>
struct MLScalar<std::int32_t> {
    static constexpr MLMultiArrayDataType dataType = MLMultiArrayDataType::int32;
};
template <>
struct MLScalar<std::int8_t> {
    static constexpr MLMultiArrayDataType dataType = MLMultiArrayDataType::int8;
};

} // namespace platform
