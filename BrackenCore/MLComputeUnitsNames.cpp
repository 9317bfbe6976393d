/*
 * Two switches map the same compute-unit values to text, one to identifier-style names, the other
 * to display labels. Neither has a default label, so compiler warnings can point out an unhandled
 * enumerator; unlisted values reach the final return.
 */
#include "BrackenCore/MLComputeUnitsNames.hpp"

namespace bracken {

std::string description(platform::MLComputeUnits units)
{
    switch (units) {
    case platform::MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case platform::MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case platform::MLComputeUnits::all:
        return "all";
    case platform::MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown";
}

std::string displayName(platform::MLComputeUnits units)
{
    switch (units) {
    case platform::MLComputeUnits::cpuOnly:
        return "CPU";
    case platform::MLComputeUnits::cpuAndGPU:
        // The label names only the accelerator, although the CPU is included.
        return "GPU";
    case platform::MLComputeUnits::all:
        return "All";
    case platform::MLComputeUnits::cpuAndNeuralEngine:
        return "Neural Engine";
    }
    return "Unknown";
}

} // namespace bracken
