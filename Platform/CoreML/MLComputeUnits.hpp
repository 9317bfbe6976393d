#pragma once

namespace platform {

// Where a model may run, with Core ML's raw values. Stored in the configuration; every model
// runs on the CPU here.
enum class MLComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

} // namespace platform
