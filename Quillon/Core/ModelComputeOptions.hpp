#pragma once

#include "Platform/CoreML/MLComputeUnits.hpp"

namespace quillon {

// Where each of the four models may run. Kept for the configuration; every model runs on the
// CPU here. The defaults are those of a current system.
struct ModelComputeOptions {
    platform::MLComputeUnits melCompute = platform::MLComputeUnits::cpuAndGPU;
    platform::MLComputeUnits audioEncoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits textDecoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits prefillCompute = platform::MLComputeUnits::cpuOnly;

    bool operator==(const ModelComputeOptions&) const = default;
};

} // namespace quillon
