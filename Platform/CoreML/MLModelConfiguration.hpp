/*
 * Settings that MLModel::load hands to the factory and the model keeps.
 */
#pragma once

#include "Platform/CoreML/MLComputeUnits.hpp"

namespace platform {

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
};

} // namespace platform
