#pragma once

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/Runtime/Task.hpp"

#include <memory>

namespace bracken {

// One prediction as a step of the awaiting task. It runs to its end on that task's executor and
// is not cut short by cancellation, so the caller's arrays are never read after it resumes;
// prediction errors reach the caller unchanged.
platform::Task<std::shared_ptr<platform::MLFeatureProvider>>
asyncPrediction(std::shared_ptr<const platform::MLModel> model,
                std::shared_ptr<const platform::MLFeatureProvider> input, platform::MLPredictionOptions options = {});

} // namespace bracken
