#pragma once

#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

// Holds the "MelSpectrogram" model and turns one window of samples into log-mel features.
class FeatureExtractor : public WhisperMLModel, public FeatureExtracting {
public:
    // Dimension 1 of the "melspectrogram_features" output; dimension 0 of the "audio" input.
    std::optional<int> melCount() const override;
    std::optional<int> windowSamples() const override;

    // Throws WhisperError audioProcessingFailed for a null input (before the model is looked
    // at) and for a prediction without features, modelsUnavailable without a model, and
    // platform::CancellationError once `stop` is requested; model errors pass through.
    std::shared_ptr<platform::MLMultiArray> logMelSpectrogram(const std::shared_ptr<platform::MLMultiArray>& audio,
                                                              std::stop_token stop) override;
};

} // namespace quillon
