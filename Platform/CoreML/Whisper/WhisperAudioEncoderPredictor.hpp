/*
 * Adapts WhisperEncoder to the predictor interface: make builds a shared, immutable instance from
 * a model folder, and predict runs the encoder it holds on one mel input.
 */
#pragma once

#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"

#include <memory>
#include <string_view>

namespace platform {

// Model kind "whisperAudioEncoder": "melspectrogram_features" Float16 [1, mels, 1, 2·W] →
// "encoder_output_embeds" Float16 [1, D, 1, W]. Parameters: the checkpoint's dimension keys.
class WhisperAudioEncoderPredictor final : public MLPredictor {
public:
    // The same text the converter writes as "kind" in the encoder's model.json; the two must
    // change together.
    static constexpr std::string_view kind = "whisperAudioEncoder";
    static std::shared_ptr<const MLPredictor> make(const MLModelFolder& folder,
                                                   const MLModelConfiguration& configuration);

    explicit WhisperAudioEncoderPredictor(WhisperEncoder encoder);

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                               const MLPredictionOptions& options) const override;

private:
    // Held by value, so the predictor keeps its encoder for its whole life.
    WhisperEncoder encoder_;
};

} // namespace platform
