#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Models/DecodingCache.hpp"
#include "Quillon/Core/Models/DecodingInputs.hpp"
#include "Quillon/Core/Models/DecodingResult.hpp"
#include "Quillon/Core/Models/TextDecoderMLMultiArrayInputType.hpp"
#include "Quillon/Core/Models/TextDecoderMLMultiArrayOutputType.hpp"
#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"
#include "Quillon/Core/TranscriptionCallbacks.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

class TokenSampling;

// The text-decoder stage. The engine sets the members after loading; the operations run on the
// caller's thread. Several windows may decode at once, each with its own DecodingInputs.
class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    std::shared_ptr<const WhisperTokenizer> tokenizer;
    std::shared_ptr<WhisperMLModel> prefillData;
    bool isModelMultilingual = false;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;

    // The decoder model has an "alignment_heads_weights" output.
    virtual bool supportsWordTimestamps() const = 0;
    // Vocabulary size V once a model is loaded.
    virtual std::optional<int> logitsSize() const = 0;
    // E and S of the key and value caches [1, E, 1, S].
    virtual std::optional<int> kvCacheEmbedDim() const = 0;
    virtual std::optional<int> kvCacheMaxSequenceLength() const = 0;
    // W and D of the encoder output [1, D, 1, W] the decoder takes.
    virtual std::optional<int> windowSize() const = 0;
    virtual std::optional<int> embedSize() const = 0;

    // One decoder step. Throws WhisperError (transcriptionFailed) when an input array is missing
    // and platform::CancellationError once `stop` is requested; model errors pass through.
    // Without a model the output holds no logits.
    virtual TextDecoderMLMultiArrayOutputType predictLogits(const TextDecoderMLMultiArrayInputType& inputs,
                                                            std::stop_token stop) = 0;

    // New input arrays sized from the decoder model, holding `prompt` as the initial prompt.
    // Throws WhisperError (prepareDecoderInputsFailed) when the model's dimensions are unknown.
    virtual std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<std::int64_t>& prompt);

    // Writes the forced prompt for the options into `initialPrompt` and, when a prefill model is
    // loaded and allowed, fills the first cache positions; the masks then point at the first
    // free position. Without options the prompt is the start-of-transcript token alone.
    // Throws WhisperError (tokenizerUnavailable, prepareDecoderInputsFailed, prefillFailed) and
    // std::out_of_range for a prefill longer than the cache, before writing any array.
    virtual std::shared_ptr<DecodingInputs> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputs,
                                                                 const std::optional<DecodingOptions>& options,
                                                                 std::stop_token stop);

    // One prediction of the prefill model; nothing when there is none loaded.
    virtual std::optional<DecodingCache> prefillKVCache(const std::shared_ptr<platform::MLMultiArray>& task,
                                                        const std::shared_ptr<platform::MLMultiArray>& language,
                                                        std::stop_token stop);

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

    // Copies the slices [1, E, 1, k] into positions insertAtIndex ... insertAtIndex + k - 1 of
    // the Float16 caches [1, E, 1, S], addressing every element through the arrays' strides.
    // Throws std::out_of_range when the positions run past S and std::invalid_argument when the
    // shapes or element types do not match, before writing anything.
    static void updateKVCache(platform::MLMultiArray& keyTensor, const platform::MLMultiArray& keySlice,
                              platform::MLMultiArray& valueTensor, const platform::MLMultiArray& valueSlice,
                              std::int64_t insertAtIndex);

    // Copies the weights [1, W] into row insertAtIndex + 1 of the Float16 tensor [S, W]. Throws
    // like updateKVCache when the row is outside the tensor or the shapes differ.
    static void updateAlignmentWeights(platform::MLMultiArray& alignmentTensor,
                                       const platform::MLMultiArray& alignmentSlice, std::int64_t insertAtIndex);
};

} // namespace quillon
