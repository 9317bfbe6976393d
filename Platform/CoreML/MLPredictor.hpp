#pragma once

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLPredictionOptions.hpp"

#include <memory>

namespace platform {

// The computation behind a loaded MLModel, built by a model kind's factory.
//
// `predict` is called from several threads at once: keep per-call state local and guard any
// shared cache. MLModel hands it every declared input, present and converted to the declared data
// type and shape, and checks what it returns against the declared outputs. Failures are thrown
// as MLModelError and reach the caller unchanged.
class MLPredictor {
public:
    virtual ~MLPredictor() = default;

    virtual std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                                       const MLPredictionOptions& options) const = 0;
};

} // namespace platform
