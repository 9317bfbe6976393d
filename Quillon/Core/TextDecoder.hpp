#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "BrackenCore/EarlyStopActor.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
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

    // Throws WhisperError: tokenizerUnavailable without a tokenizer; prepareDecoderInputsFailed for
    // an empty initial prompt, inputs other than DecodingInputs or no encoder output, all before
    // the first step; decodingLogitsFailed when a step gives no logits, decodingFailed when the
    // sampler gives no token or a kept step no cache vectors. Cancellation and model errors pass
    // through from the prediction.
    DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput, DecodingInputsType& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback, std::stop_token stop) override;
    DecodingResult detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                  DecodingInputsType& inputs, TokenSampling& sampler, const DecodingOptions& options,
                                  platform::Float16 temperature, std::stop_token stop) override;

    // The filters of one decode: the configured ones, then the blank, token and timestamp rules
    // the options ask for.
    virtual std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options,
                                                                              std::int64_t prefilledIndex,
                                                                              std::int64_t initialPromptIndex,
                                                                              const WhisperTokenizer& tokenizer) const;
    // Debug-level dump of the first cache positions after the prefill; nothing at other levels.
    virtual void debugCaches(DecodingInputs& decoderInputs, std::int64_t tokenIndex, std::int64_t prefillSize) const;

    // Stop flags of the windows being decoded, one per window. Shared so that a progress
    // callback still running after the decoder is gone finds nothing to set.
    const std::shared_ptr<bracken::EarlyStopActor> earlyStopActor = std::make_shared<bracken::EarlyStopActor>();
    // Where progress callbacks run; the decode never waits for them. Must outlive posted work.
    std::reference_wrapper<platform::Executor> progressExecutor{platform::ThreadPool::shared()};
    // Where step timings and the first token's time are read: real time unless a test sets a
    // manual clock, since the timings measure the decode. Must outlive the decodes.
    std::reference_wrapper<const platform::Clock> clock{platform::SystemClock::shared()};

private:
    // Built on the first language detection and kept until the model is unloaded.
    std::mutex languageLogitsFilterMutex_;
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter_;
};

} // namespace quillon
