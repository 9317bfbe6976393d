#pragma once

#include "Platform/CoreML/MLFeatureType.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform {

// One named input or output of a model. Copies share the multi-array they hold.
class MLFeatureValue {
public:
    // Throws std::invalid_argument for a null array.
    explicit MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);

    static MLFeatureValue withInt64(std::int64_t value);
    static MLFeatureValue withDouble(double value);
    static MLFeatureValue withString(std::string value);

    MLFeatureType type() const noexcept;

    // The held value, or null / 0 / 0.0 / "" when the value is of another type.
    std::shared_ptr<MLMultiArray> multiArrayValue() const;
    std::int64_t int64Value() const noexcept;
    double doubleValue() const noexcept;
    std::string stringValue() const;

private:
    using Storage = std::variant<std::shared_ptr<MLMultiArray>, std::int64_t, double, std::string>;
    explicit MLFeatureValue(Storage storage);

    Storage storage_;
};

} // namespace platform
