/*
 * Wraps a synchronous prediction in a coroutine whose frame holds both shared pointers, keeping
 * model and input alive.
 */
#include "BrackenCore/MLModelExtensions.hpp"

namespace bracken {

platform::Task<std::shared_ptr<platform::MLFeatureProvider>>
asyncPrediction(std::shared_ptr<const platform::MLModel> model,
                std::shared_ptr<const platform::MLFeatureProvider> input, platform::MLPredictionOptions options)
{
    co_return model->prediction(*input, options);
}

} // namespace bracken
