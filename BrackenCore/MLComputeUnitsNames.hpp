#pragma once

#include "Platform/CoreML/MLComputeUnits.hpp"

#include <string>

namespace bracken {

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown".
std::string description(platform::MLComputeUnits units);
// "CPU", "GPU", "All", "Neural Engine", or "Unknown".
std::string displayName(platform::MLComputeUnits units);

} // namespace bracken
