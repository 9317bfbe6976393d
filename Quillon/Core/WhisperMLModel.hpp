#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "BrackenCore/ModelState.hpp"
#include "Platform/CoreML/MLComputeUnits.hpp"
#include "Platform/CoreML/MLModel.hpp"

namespace quillon {

// A holder of one loaded model. Loading and unloading may race with readers on other threads:
// the model is swapped under a lock and readers keep the reference they took.
class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    std::shared_ptr<const platform::MLModel> model() const;
    void setModel(std::shared_ptr<const platform::MLModel> model);

    // Loads the model at `location` with the given compute units. In prewarm mode the model is
    // loaded once and dropped again, so the holder ends unloaded. A loading error leaves the
    // previous model in place.
    virtual void loadModel(const std::filesystem::path& location, platform::MLComputeUnits computeUnits,
                           bool prewarmMode);
    virtual void unloadModel();

    bracken::ModelState modelState() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const platform::MLModel> model_;
};

} // namespace quillon
