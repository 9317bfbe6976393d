/*
 * Holds one feature value in a variant whose active alternative decides its type. The factories
 * choose the alternative, type() reports it, and the getters return a neutral value when asked for
 * another one.
 */
#include "Platform/CoreML/MLFeatureValue.hpp"

#include <stdexcept>
#include <utility>

namespace platform {

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : storage_(std::move(multiArray))
{
    // Checks the stored pointer because the parameter has already been moved from.
    if (!std::get<std::shared_ptr<MLMultiArray>>(storage_)) {
        throw std::invalid_argument("MLFeatureValue needs a multi-array");
    }
}

MLFeatureValue::MLFeatureValue(Storage storage) : storage_(std::move(storage)) {}

MLFeatureValue MLFeatureValue::withInt64(std::int64_t value)
{
    return MLFeatureValue(Storage(value));
}

MLFeatureValue MLFeatureValue::withDouble(double value)
{
    return MLFeatureValue(Storage(value));
}

MLFeatureValue MLFeatureValue::withString(std::string value)
{
    return MLFeatureValue(Storage(std::move(value)));
}

MLFeatureType MLFeatureValue::type() const noexcept
{
    // The case numbers follow the order of the alternatives in Storage; reordering those means
    // changing these too.
    switch (storage_.index()) {
    case 0:
        return MLFeatureType::multiArray;
    case 1:
        return MLFeatureType::int64;
    case 2:
        return MLFeatureType::float64;
    case 3:
        return MLFeatureType::string;
    }
    return MLFeatureType::invalid;
}

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const
{
    const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&storage_);
    return array ? *array : nullptr;
}

// Does not convert: a value made by withDouble(2.0) reads 0 here. Check type() to tell that from a
// stored 0.
std::int64_t MLFeatureValue::int64Value() const noexcept
{
    const auto* value = std::get_if<std::int64_t>(&storage_);
    return value ? *value : 0;
}

double MLFeatureValue::doubleValue() const noexcept
{
    const auto* value = std::get_if<double>(&storage_);
    return value ? *value : 0.0;
}

std::string MLFeatureValue::stringValue() const
{
    const auto* value = std::get_if<std::string>(&storage_);
    return value ? *value : std::string();
}

} // namespace platform
