#pragma once

#include <filesystem>

#include "Platform/CoreML/MLComputeUnits.hpp"
#include "Platform/Runtime/Task.hpp"

namespace bracken {

// Something that loads a model file on request and can drop it again.
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;

    // Loads the model at `location` on `computeUnits`; with `prewarmMode` only readies it for a
    // later load and keeps nothing. Errors are the loader's own.
    virtual platform::Task<void> loadModel(std::filesystem::path location, platform::MLComputeUnits computeUnits,
                                           bool prewarmMode) = 0;
    // Drops what the last load kept.
    virtual void unloadModel() = 0;

    // A full load: loadModel with prewarmMode off, its error passed through.
    platform::Task<void> loadModel(std::filesystem::path location, platform::MLComputeUnits computeUnits)
    {
        co_await loadModel(std::move(location), computeUnits, false);
    }
};

} // namespace bracken
