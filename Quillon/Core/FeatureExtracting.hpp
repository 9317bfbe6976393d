#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The mel-spectrogram stage.
class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;

    // Mel bands and samples per window of the loaded model; absent without a model.
    virtual std::optional<int> melCount() const = 0;
    virtual std::optional<int> windowSamples() const = 0;

    // The padded window's mel features. Throws WhisperError (modelsUnavailable) without a model,
    // platform::CancellationError once `stop` is requested, and the model's own errors.
    virtual std::shared_ptr<platform::MLMultiArray>
    logMelSpectrogram(const std::shared_ptr<platform::MLMultiArray>& audio, std::stop_token stop) = 0;
};

} // namespace quillon
