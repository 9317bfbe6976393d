/*
 * Keeps one shared model behind a mutex; loading and unloading both go through setModel, and the
 * state is derived from whether the pointer is null.
 */
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

std::shared_ptr<const platform::MLModel> WhisperMLModel::model() const
{
    const std::lock_guard lock(mutex_);
    return model_;
}

void WhisperMLModel::setModel(std::shared_ptr<const platform::MLModel> model)
{
    const std::lock_guard lock(mutex_);
    // If this drops the last reference, the old model is destroyed with the lock held.
    model_ = std::move(model);
}

void WhisperMLModel::loadModel(const std::filesystem::path& location, platform::MLComputeUnits computeUnits,
                               bool prewarmMode)
{
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // Runs without the lock, so readers still get the previous model meanwhile.
    auto loaded = platform::MLModel::load(location, configuration);
    // Prewarming also drops a model held from before.
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel()
{
    setModel(nullptr);
}

bracken::ModelState WhisperMLModel::modelState() const
{
    return model() ? bracken::ModelState::loaded : bracken::ModelState::unloaded;
}

} // namespace quillon
