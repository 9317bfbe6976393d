#pragma once

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelDescription.hpp"
#include "Platform/CoreML/MLModelKindRegistry.hpp"
#include "Platform/CoreML/MLPredictionOptions.hpp"
#include "Platform/CoreML/MLPredictor.hpp"

#include <filesystem>
#include <memory>

namespace platform {

// A loaded model: its description and the predictor of its kind. Immutable after loading;
// prediction may run on several threads at once.
class MLModel {
public:
    // Reads the model at `location` (see MLModelFolder for the format) and builds its predictor
    // from the kind registry. Throws MLModelError naming the file for a missing or malformed
    // model, an unknown kind, or parameters and weights the kind refuses.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& location,
                                         const MLModelConfiguration& configuration = {},
                                         const MLModelKindRegistry& kinds = MLModelKindRegistry::shared());

    MLModel(MLModelDescription description, MLModelConfiguration configuration,
            std::shared_ptr<const MLPredictor> predictor);

    const MLModelDescription& modelDescription() const noexcept { return description_; }
    const MLModelConfiguration& configuration() const noexcept { return configuration_; }

    // Checks the inputs against the description (every required input present, of its declared
    // feature type and shape; a multi-array of another data type is converted), predicts, and
    // checks the outputs the same way. Throws MLModelError (featureType) for a mismatch, and
    // passes the predictor's own errors through.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;

private:
    std::shared_ptr<MLFeatureProvider> conformingInputs(const MLFeatureProvider& input) const;
    void checkOutputs(const MLFeatureProvider& output) const;

    MLModelDescription description_;
    MLModelConfiguration configuration_;
    std::shared_ptr<const MLPredictor> predictor_;
};

} // namespace platform
