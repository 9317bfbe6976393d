/*
 * Pairs a shape with an element type, float32 unless set, as plain data.
 */
#pragma once

#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <vector>

namespace platform {

struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
};

} // namespace platform
