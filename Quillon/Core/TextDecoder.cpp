/*
 * Answers questions about the loaded decoder model from its input and output shapes, and runs one
 * prediction at a time with it. The dimension queries read the model description on each call and
 * give nothing when the dimension is missing. A prediction checks its inputs, honours a stop
 * request, and repackages the model's output as logits plus optional cache updates; writing those
 * updates into the caches is left to the caller.
 */
#include "Quillon/Core/TextDecoder.hpp"

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Models/TextDecoderInput.hpp"
#include "Quillon/Core/Models/TextDecoderOutput.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

std::optional<int> inputDimension(const std::shared_ptr<const platform::MLModel>& model, const char* name, int position)
{
    const auto value = bracken::ModelUtilities::getModelInputDimension(model, name, position);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

// Only the presence of the alignment output matters here, not its size.
bool TextDecoder::supportsWordTimestamps() const
{
    return bracken::ModelUtilities::getModelOutputDimension(model(), "alignment_heads_weights", 0).has_value();
}

std::optional<int> TextDecoder::logitsSize() const
{
    // Logits have the shape [1, 1, V], so position 2 is the vocabulary size.
    const auto value = bracken::ModelUtilities::getModelOutputDimension(model(), "logits", 2);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int> TextDecoder::kvCacheEmbedDim() const
{
    return inputDimension(model(), "key_cache", 1);
}

std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const
{
    return inputDimension(model(), "key_cache", 3);
}

std::optional<int> TextDecoder::windowSize() const
{
    return inputDimension(model(), "encoder_output_embeds", 3);
}

std::optional<int> TextDecoder::embedSize() const
{
    return inputDimension(model(), "encoder_output_embeds", 1);
}

void TextDecoder::unloadModel()
{
    WhisperMLModel::unloadModel();
    prefillData = nullptr;
    // The lock covers the filter because a language detection may be fetching it at the same time.
    // That detection holds its own reference, so dropping this one does not end the filter under
    // it.
    const std::lock_guard lock(languageLogitsFilterMutex_);
    languageLogitsFilter_ = nullptr;
}

TextDecoderMLMultiArrayOutputType TextDecoder::predictLogits(const TextDecoderMLMultiArrayInputType& inputs,
                                                             std::stop_token stop)
{
    const bool complete = inputs.inputIds && inputs.cacheLength && inputs.keyCache && inputs.valueCache &&
                          inputs.kvCacheUpdateMask && inputs.encoderOutputEmbeds && inputs.decoderKeyPaddingMask;
    // Checked before the model, so incomplete inputs throw even when no model is loaded.
    if (!complete) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    const auto decoderModel = model();
    // The empty result has no logits, which the decode loop reports as decodingLogitsFailed.
    if (!decoderModel) return {};

    const TextDecoderInput modelInputs(inputs.inputIds, inputs.cacheLength, inputs.keyCache, inputs.valueCache,
                                       inputs.kvCacheUpdateMask, inputs.encoderOutputEmbeds,
                                       inputs.decoderKeyPaddingMask);
    // The stop token is not handed to the prediction, so this is the last point where a step can
    // be cancelled.
    platform::throwIfStopRequested(stop);
    const TextDecoderOutput output(decoderModel->prediction(modelInputs, {}));

    TextDecoderMLMultiArrayOutputType result{.logits = output.logits(), .cache = std::nullopt};
    auto keyUpdates = output.key_cache_updates();
    auto valueUpdates = output.value_cache_updates();
    // A key update without its value update is unusable, so the cache is set only when both exist.
    // The alignment weights may still be null within it.
    if (keyUpdates && valueUpdates) {
        result.cache = DecodingCache{.keyCache = std::move(keyUpdates),
                                     .valueCache = std::move(valueUpdates),
                                     .alignmentWeights = output.alignment_heads_weights()};
    }
    return result;
}

} // namespace quillon
