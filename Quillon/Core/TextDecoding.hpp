#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Models/DecodingInputs.hpp"
#include "Quillon/Core/Models/DecodingResult.hpp"
#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"
#include "Quillon/Core/TranscriptionCallbacks.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

class TokenSampling;

// The text-decoder stage. The engine sets the members after loading; the operations run on the
// caller's thread.
class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    std::shared_ptr<const WhisperTokenizer> tokenizer;
    std::shared_ptr<WhisperMLModel> prefillData;
    bool isModelMultilingual = false;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;

    // Vocabulary size once a model is loaded.
    virtual std::optional<int> logitsSize() const = 0;

    // New input arrays sized from the decoder model, holding `prompt` as the initial prompt.
    // Throws WhisperError (prepareDecoderInputsFailed) when the model's dimensions are unknown.
    virtual std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<std::int64_t>& prompt) = 0;

    // Writes the forced prompt for the options (and fills the caches when a prefill model is
    // loaded and allowed); returns the inputs with the cache length at the first free position.
    virtual std::shared_ptr<DecodingInputs> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputs,
                                                                 const DecodingOptions& options) = 0;

    // Decodes one window from the inputs' current position. `callback` may stop the window early.
    virtual DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                      DecodingInputsType& inputs, TokenSampling& sampler,
                                      const DecodingOptions& options, const TranscriptionCallback& callback,
                                      std::stop_token stop) = 0;

    // One step with every non-language token suppressed; `language` and `languageProbs` of the
    // result say what was heard.
    virtual DecodingResult detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                          DecodingInputsType& inputs, TokenSampling& sampler,
                                          const DecodingOptions& options, platform::Float16 temperature,
                                          std::stop_token stop) = 0;
};

} // namespace quillon
