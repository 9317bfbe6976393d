#pragma once

#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

// Holds the "AudioEncoder" model and turns one window's features into encoder embeddings
// [1, D, 1, W].
class AudioEncoder : public WhisperMLModel, public AudioEncoding {
public:
    // D and W: dimensions 1 and 3 of the "encoder_output_embeds" output.
    std::optional<int> embedSize() const override;
    std::optional<int> sequenceLength() const;

    // Throws WhisperError audioProcessingFailed for a null input (before the model is looked
    // at) and for a prediction without embeddings, modelsUnavailable without a model, and
    // platform::CancellationError once `stop` is requested; model errors pass through.
    std::shared_ptr<platform::MLMultiArray> encodeFeatures(const std::shared_ptr<platform::MLMultiArray>& features,
                                                           std::stop_token stop) override;
};

} // namespace quillon
