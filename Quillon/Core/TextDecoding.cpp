/*
 * Builds the starting state for decoding a window of audio and copies model outputs into the
 * decoder's caches. prepareDecoderInputs allocates the arrays and must come first, because
 * prefillDecoderInputs changes those same arrays in place. The latter assembles the forced prompt
 * and then either opens cache position 0 or runs prefillKVCache and passes its result to
 * updateKVCache. The two static copy functions check types, shapes and range before they write, so
 * a rejected call leaves its target as it was. The member functions defined here read the
 * tokenizer, the prefill model and the multilingual flag without assigning them; what changes per
 * window lives in DecodingInputs.
 */
#include "Quillon/Core/TextDecoding.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/WorkerPool.hpp"
#include "Quillon/Core/Models/TextDecoderCachePrefillInput.hpp"
#include "Quillon/Core/Models/TextDecoderCachePrefillOutput.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Prompt tokens keep room for the prompt's own special tokens within the context.
constexpr std::size_t kMaxPromptTokens = 111;
// Applied to the prefix separately from the prompt limit, so a prompt with both parts can hold up
// to 111 + 112 text tokens besides the special ones.
constexpr std::size_t kMaxPrefixTokens = 112;
// Padding-mask value of a position not yet filled.
constexpr Float16 kClosedPosition = Float16::fromBits(0xF0E2); // -10000
// Channel copies per thread: one step's vectors stay on the caller's thread, where starting
// threads would cost more than the copy; a prefill of many positions spreads over the cores.
constexpr std::size_t kCopiesPerThread = 65536;

// For arrays created without a starting value; those that need one go through makeMultiArray
// instead.
std::shared_ptr<MLMultiArray> plainArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// The last `limit` tokens that are not special.
std::vector<std::int64_t> textTokens(const std::vector<int>& tokens, std::size_t limit, std::int64_t specialTokenBegin)
{
    // The tail is cut before special tokens are dropped, so the result can be shorter than the
    // limit even when earlier text tokens exist. With limit 3 and {5, 6, special, 7}, first is 1
    // and {6, 7} is kept. Comparing sizes before subtracting keeps the unsigned difference from
    // wrapping on short input.
    const std::size_t first = tokens.size() > limit ? tokens.size() - limit : 0;
    std::vector<std::int64_t> kept;
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (tokens[i] < specialTokenBegin) kept.push_back(tokens[i]);
    }
    return kept;
}

// The exact rank check is what lets callers index shape() and strides() up to rank - 1 without
// further tests, and the type check must precede their values<Float16>() access.
void requireFloat16(const MLMultiArray& array, std::size_t rank, const char* role)
{
    if (array.dataType() != MLMultiArrayDataType::float16 || array.shape().size() != rank) {
        throw std::invalid_argument(std::string(role) + " must be a Float16 array of rank " + std::to_string(rank));
    }
}

} // namespace

std::shared_ptr<DecodingInputs> TextDecoding::prepareDecoderInputs(const std::vector<std::int64_t>& prompt)
{
    // The three dimensions are optional because they come from the decoder model. All are checked
    // before the first allocation, so a failure leaves nothing half built.
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto sequenceLength = kvCacheMaxSequenceLength();
    if (!sequenceLength) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto encoderOutputDim = windowSize();
    if (!encoderOutputDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");

    const std::int64_t E = *embedDim;
    const std::int64_t S = *sequenceLength;
    const std::int64_t W = *encoderOutputDim;
    auto inputIds = plainArray({1}, MLMultiArrayDataType::int32);
    auto cacheLength = plainArray({1}, MLMultiArrayDataType::int32);
    auto keyCache = bracken::makeMultiArray({1, E, 1, S}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto valueCache = bracken::makeMultiArray({1, E, 1, S}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto alignmentWeights = bracken::makeMultiArray({S, W}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto kvCacheUpdateMask = plainArray({1, S}, MLMultiArrayDataType::int32);
    // Every position starts closed. Below, position 0 is opened with padding value 0 and marked
    // with update value 1 as the one the first step writes.
    auto decoderKeyPaddingMask = bracken::makeMultiArray({1, S}, MLMultiArrayDataType::float16, kClosedPosition);
    auto prefillKeyCache = plainArray({1, E, 1, S}, MLMultiArrayDataType::float16);
    auto prefillValueCache = plainArray({1, E, 1, S}, MLMultiArrayDataType::float16);
    kvCacheUpdateMask->setValue(0, 1);
    decoderKeyPaddingMask->setValue(0, 0);
    return std::make_shared<DecodingInputs>(prompt, std::move(inputIds), std::move(cacheLength), std::move(keyCache),
                                            std::move(valueCache), std::move(alignmentWeights),
                                            std::move(kvCacheUpdateMask), std::move(decoderKeyPaddingMask),
                                            std::move(prefillKeyCache), std::move(prefillValueCache));
}

std::shared_ptr<DecodingInputs> TextDecoding::prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputsType,
                                                                   const std::optional<DecodingOptions>& options,
                                                                   std::stop_token stop)
{
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // The cast shares ownership, so the returned pointer refers to the caller's own object. It
    // yields null both for a null argument and for another input type, and both end in the same
    // error.
    auto inputs = std::dynamic_pointer_cast<DecodingInputs>(inputsType);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");

    const SpecialTokens& special = tokenizer->specialTokens();
    std::vector<std::int64_t> prompt{special.startOfTranscriptToken};
    // These defaults matter even when they stay out of the prompt: an English-only model skips the
    // multilingual branch, yet a prefill still takes its language and task from them.
    std::int64_t languageToken = special.englishToken;
    std::int64_t taskToken = special.transcribeToken;
    if (options) {
        if (isModelMultilingual) {
            // A missing language becomes "en", looked up as "<|en|>". A language the tokenizer
            // does not know falls back to the English token instead of failing.
            languageToken = tokenizer->convertTokenToId("<|" + options->language.value_or("en") + "|>")
                                .value_or(special.englishToken);
            const char* task = options->task == DecodingTask::translate ? "<|translate|>" : "<|transcribe|>";
            taskToken = tokenizer->convertTokenToId(task).value_or(special.transcribeToken);
            prompt.push_back(languageToken);
            prompt.push_back(taskToken);
        }
        prompt.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
        // Earlier text goes in front of the start-of-transcript token and the prefix goes last.
        // For a multilingual model with prompt {7, 8} and prefix {9} the result is previous, 7, 8,
        // start, language, task, timestamp choice, 9. A prompt that is present but empty still
        // adds the start-of-previous token.
        if (options->promptTokens) {
            auto previous = textTokens(*options->promptTokens, kMaxPromptTokens, special.specialTokenBegin);
            previous.insert(previous.begin(), special.startOfPreviousToken);
            prompt.insert(prompt.begin(), previous.begin(), previous.end());
        }
        if (options->prefixTokens) {
            const auto prefix = textTokens(*options->prefixTokens, kMaxPrefixTokens, special.specialTokenBegin);
            prompt.insert(prompt.end(), prefix.begin(), prefix.end());
        }
    }
    inputs->initialPrompt() = prompt;

    auto& updateMask = *inputs->kvCacheUpdateMask();
    auto& paddingMask = *inputs->decoderKeyPaddingMask();
    // Prompt tokens rule out the prefill: they shift the start-of-transcript token away from
    // position 0, while the cache length and masks set below assume that the prefilled positions
    // begin there.
    const bool usePrefill = options && options->usePrefillCache && prefillData && !options->promptTokens;
    if (!usePrefill) {
        updateMask.setValue(0, 0);
        paddingMask.setValue(0, 0);
        updateMask.setValue(0, 1);
        return inputs;
    }

    // The prefill model takes the task as an index, 0 for transcribe and 1 for translate, but the
    // language as its token id.
    const auto task = bracken::multiArrayFrom({taskToken == special.transcribeToken ? 0 : 1}, 1);
    const auto language = bracken::multiArrayFrom({languageToken}, 1);
    const auto cache = prefillKVCache(task, language, stop);
    // No cache is not fatal: the new prompt is already stored and the masks stay as they came in,
    // so decoding can go on without a prefill.
    if (!cache) {
        bracken::Logging::error("Unable to prefill cache");
        return inputs;
    }
    const auto& prefillShape = cache->keyCache->shape();
    // Guards the read of dimension 3 below. A rank above four passes here and is refused by
    // updateKVCache.
    if (prefillShape.size() < 4) throw WhisperError::prefillFailed("Prefill key cache has fewer than four dimensions");
    const std::int64_t prefillLength = prefillShape[3];
    // The step after the prefill writes position P, which must exist.
    if (prefillLength >= std::min(updateMask.count(), paddingMask.count())) {
        throw std::out_of_range("Prefill of " + std::to_string(prefillLength) +
                                " positions leaves no room in the cache");
    }
    const auto start = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
    const std::int64_t insertAt = start == prompt.end() ? 0 : start - prompt.begin();

    // Copied before the length and masks change, so an exception from the shape checks leaves
    // those describing the old state.
    updateKVCache(*inputs->keyCache(), *cache->keyCache, *inputs->valueCache(), *cache->valueCache, insertAt);
    // The prefill arrays are shared, not copied: they replace the ones allocated in
    // prepareDecoderInputs.
    inputs->prefillKeyCache() = cache->keyCache;
    inputs->prefillValueCache() = cache->valueCache;
    inputs->cacheLength()->setValue(0, static_cast<double>(prefillLength));
    // The bound is inclusive because the next step's position must be open as well. With a prefill
    // of 3, positions 0 to 3 are opened, the cache length is 3 and the update mask holds its 1 at
    // position 3.
    for (std::int64_t i = 0; i <= prefillLength; ++i) {
        updateMask.setValue(i, 0);
        paddingMask.setValue(i, 0);
    }
    updateMask.setValue(prefillLength, 1);
    return inputs;
}

std::optional<DecodingCache> TextDecoding::prefillKVCache(const std::shared_ptr<MLMultiArray>& task,
                                                          const std::shared_ptr<MLMultiArray>& language,
                                                          std::stop_token stop)
{
    if (!prefillData) return std::nullopt;
    const auto model = prefillData->model();
    if (!model) return std::nullopt;
    // The stop request is checked once, just before the costly prediction; one that arrives during
    // the prediction goes unnoticed here. Without a model the function returns nothing even if a
    // stop was requested.
    platform::throwIfStopRequested(stop);

    const TextDecoderCachePrefillOutput output(model->prediction(TextDecoderCachePrefillInput(task, language), {}));
    auto keyCache = output.key_cache_prefill();
    auto valueCache = output.value_cache_prefill();
    if (!keyCache || !valueCache) {
        throw WhisperError::prefillFailed("Prefill output lacks key_cache_prefill or value_cache_prefill");
    }
    return DecodingCache{
        .keyCache = std::move(keyCache), .valueCache = std::move(valueCache), .alignmentWeights = nullptr};
}

void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice, MLMultiArray& valueTensor,
                                 const MLMultiArray& valueSlice, std::int64_t insertAtIndex)
{
    requireFloat16(keyTensor, 4, "key cache");
    requireFloat16(keySlice, 4, "key slice");
    requireFloat16(valueTensor, 4, "value cache");
    requireFloat16(valueSlice, 4, "value slice");
    const auto& tensorShape = keyTensor.shape();
    const auto& sliceShape = keySlice.shape();
    // Slice strides must match because one source index serves both slices. The two caches need
    // only equal shapes, since each is addressed through its own strides.
    if (valueTensor.shape() != tensorShape || valueSlice.shape() != sliceShape ||
        valueSlice.strides() != keySlice.strides()) {
        throw std::invalid_argument("key and value caches, and key and value slices, must have the same layout");
    }
    if (sliceShape[1] != tensorShape[1]) {
        throw std::invalid_argument("cache slice has " + std::to_string(sliceShape[1]) + " channels, the cache " +
                                    std::to_string(tensorShape[1]));
    }
    // Subtracting avoids overflow in index + length, and a slice longer than the cache makes the
    // limit negative, so no index passes. With 8 positions and a slice of 3, the largest index is
    // 5, which fills 5, 6 and 7.
    if (insertAtIndex < 0 || insertAtIndex > tensorShape[3] - sliceShape[3]) {
        throw std::out_of_range("cache positions " + std::to_string(insertAtIndex) + " + " +
                                std::to_string(sliceShape[3]) + " run past the cache length " +
                                std::to_string(tensorShape[3]));
    }

    const auto keyStrides = keyTensor.strides();
    const auto valueStrides = valueTensor.strides();
    const auto sliceStrides = keySlice.strides();
    const auto keys = keyTensor.values<Float16>();
    const auto values = valueTensor.values<Float16>();
    const auto keySource = keySlice.values<Float16>();
    const auto valueSource = valueSlice.values<Float16>();
    // Also sets the smallest share of channels per thread: 65536 for one position, 21845 for
    // three. The inner maximum prevents division by zero for an empty slice, the outer one a share
    // of zero for a very long slice.
    const std::int64_t length = sliceShape[3];
    // Every channel is its own set of destination elements, so the channels copy in parallel.
    platform::WorkerPool::shared().parallelFor(
        static_cast<std::size_t>(tensorShape[1]),
        std::max<std::size_t>(1, kCopiesPerThread / static_cast<std::size_t>(std::max<std::int64_t>(length, 1))),
        [&](std::size_t begin, std::size_t end) {
            // Dimensions 0 and 2 are read at index 0, so their strides drop out. For a tightly
            // packed cache of 4 positions and a slice of 2, channel 2 with insertAtIndex 1 and k =
            // 0 copies source element 2 * 2 + 0 = 4 to 2 * 4 + 1 = 9. The lambda captures locals
            // by reference, so its work must finish before this function returns.
            for (auto j = static_cast<std::int64_t>(begin); j < static_cast<std::int64_t>(end); ++j) {
                for (std::int64_t k = 0; k < length; ++k) {
                    const auto source = static_cast<std::size_t>(j * sliceStrides[1] + k * sliceStrides[3]);
                    const std::int64_t position = insertAtIndex + k;
                    keys[static_cast<std::size_t>(j * keyStrides[1] + position * keyStrides[3])] = keySource[source];
                    values[static_cast<std::size_t>(j * valueStrides[1] + position * valueStrides[3])] =
                        valueSource[source];
                }
            }
        });
}

void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                          std::int64_t insertAtIndex)
{
    requireFloat16(alignmentTensor, 2, "alignment weights");
    if (alignmentSlice.dataType() != MLMultiArrayDataType::float16 || alignmentSlice.shape().size() < 2 ||
        alignmentSlice.shape()[1] != alignmentTensor.shape()[1]) {
        throw std::invalid_argument("alignment slice must be Float16 [1, " +
                                    std::to_string(alignmentTensor.shape()[1]) + "]");
    }
    // Weights land one row after the given index, so this function never writes row 0. With 4
    // rows, indexes 0 to 2 are accepted and fill rows 1 to 3.
    const std::int64_t row = insertAtIndex + 1;
    if (insertAtIndex < 0 || row >= alignmentTensor.shape()[0]) {
        throw std::out_of_range("alignment row " + std::to_string(row) + " is outside " +
                                std::to_string(alignmentTensor.shape()[0]) + " rows");
    }
    const auto& targetStrides = alignmentTensor.strides();
    const auto& sliceStrides = alignmentSlice.strides();
    const auto target = alignmentTensor.values<Float16>();
    const auto source = alignmentSlice.values<Float16>();
    // Only the first row of the slice is read. Both sides go through their own strides, so padding
    // in either array does not shift the columns.
    for (std::int64_t i = 0; i < alignmentTensor.shape()[1]; ++i) {
        target[static_cast<std::size_t>(row * targetStrides[0] + i * targetStrides[1])] =
            source[static_cast<std::size_t>(i * sliceStrides[1])];
    }
}

} // namespace quillon
