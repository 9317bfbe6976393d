#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "BrackenCore/EarlyStopActor.hpp"
#include "Quillon/Core/Text/LanguageLogitsFilter.hpp"
#include "Quillon/Core/TextDecoding.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

// Holds the "TextDecoder" model and runs it one token at a time over caches kept in the
// caller's DecodingInputs. Predictions may run for several windows at once.
class TextDecoder : public WhisperMLModel, public TextDecoding {
public:
    TextDecoder() = default;

    // Read from the loaded model's description; absent (false) without a model.
    bool supportsWordTimestamps() const override;
    std::optional<int> logitsSize() const override;
    std::optional<int> kvCacheEmbedDim() const override;
    std::optional<int> kvCacheMaxSequenceLength() const override;
    std::optional<int> windowSize() const override;
    std::optional<int> embedSize() const override;

    // Drops the decoder model, the prefill holder and the language filter.
    void unloadModel() override;

    TextDecoderMLMultiArrayOutputType predictLogits(const TextDecoderMLMultiArrayInputType& inputs,
                                                    std::stop_token stop) override;

    DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput, DecodingInputsType& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback, std::stop_token stop) override;
    DecodingResult detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                  DecodingInputsType& inputs, TokenSampling& sampler, const DecodingOptions& options,
                                  platform::Float16 temperature, std::stop_token stop) override;

    // Stop flags of the windows being decoded, one per window.
    bracken::EarlyStopActor earlyStopActor;

private:
    // Built on the first language detection and kept until the model is unloaded.
    std::mutex languageLogitsFilterMutex_;
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter_;
};

} // namespace quillon
