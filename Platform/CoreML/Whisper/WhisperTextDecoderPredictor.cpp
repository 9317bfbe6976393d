/*
 * Builds a decoder predictor from a model folder and runs one token step per call. make() checks
 * the declared inputs and outputs against the dimensions in the parameters, then hands the
 * decoder, the cache size and the alignment choice to the constructor. predict() gets the
 * cross-attention for the encoder output through a cache, passes the decoder raw pointers into the
 * input arrays, and wraps its results as float16 outputs. The key and value caches arrive as
 * inputs on each call, so the predictor's own changing state is the cross-attention cache.
 */
#include "Platform/CoreML/Whisper/WhisperTextDecoderPredictor.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/WhisperFeatures.hpp"

namespace platform {

namespace {

AlignmentHeads readAlignmentHeads(const nlohmann::json& parameters)
{
    AlignmentHeads heads;
    // A missing key is not an error at this point: the empty list is refused in make() only when
    // the model also declares the alignment output.
    if (!parameters.contains("alignment_heads")) return heads;
    const auto& list = parameters["alignment_heads"];
    const auto malformed = [] {
        return std::runtime_error("\"alignment_heads\" must be a list of [layer, head] pairs");
    };
    if (!list.is_array()) throw malformed();
    for (const auto& pair : list) {
        // Only the form is checked here, two integers per pair; whether the layer and head exist
        // in the model is not tested at this point.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
            throw malformed();
        }
        heads.emplace_back(pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>());
    }
    return heads;
}

} // namespace

std::shared_ptr<const MLPredictor> WhisperTextDecoderPredictor::make(const MLModelFolder& folder,
                                                                     const MLModelConfiguration&)
{
    using whisper::Side;
    const auto dimensions = WhisperDimensions::fromHuggingFaceConfig(folder.parameters);
    // The caches stack the channels of all decoder layers in one dimension: 4 layers of width 384
    // give E = 1536.
    const std::int64_t embed = dimensions.decoderLayers * dimensions.width;
    const auto keyCache = whisper::declaredShape(folder, Side::input, "key_cache");
    // S is the one size the parameters do not fix, so it is read from the declaration. A shape of
    // another rank yields 0 and falls into the range error below; the other three dimensions are
    // checked with the "key_cache" requirement further down.
    const std::int64_t cacheSize = keyCache.size() == 4 ? keyCache[3] : 0;
    if (cacheSize < 1 || cacheSize > dimensions.textPositions) {
        throw MLModelError(MLModelError::Code::parameters, folder.modelFile.string() +
                                                               ": \"key_cache\" must be [1, E, 1, S] with S at most " +
                                                               std::to_string(dimensions.textPositions));
    }
    const auto f16 = MLMultiArrayDataType::float16;
    const auto i32 = MLMultiArrayDataType::int32;
    // predict() reads the arrays through raw pointers and passes on only cacheSize, so these
    // declarations and the reads there have to change together.
    whisper::requireFeature(folder, Side::input, "input_ids", i32, {1});
    whisper::requireFeature(folder, Side::input, "cache_length", i32, {1});
    whisper::requireFeature(folder, Side::input, "key_cache", f16, {1, embed, 1, cacheSize});
    whisper::requireFeature(folder, Side::input, "value_cache", f16, {1, embed, 1, cacheSize});
    whisper::requireFeature(folder, Side::input, "kv_cache_update_mask", i32, {1, cacheSize});
    whisper::requireFeature(folder, Side::input, "encoder_output_embeds", f16,
                            {1, dimensions.width, 1, dimensions.audioFrames});
    whisper::requireFeature(folder, Side::input, "decoder_key_padding_mask", f16, {1, cacheSize});
    whisper::requireFeature(folder, Side::output, "logits", f16, {1, 1, dimensions.vocabulary});
    whisper::requireFeature(folder, Side::output, "key_cache_updates", f16, {1, embed, 1, 1});
    whisper::requireFeature(folder, Side::output, "value_cache_updates", f16, {1, embed, 1, 1});

    auto heads = readAlignmentHeads(folder.parameters);
    // This output is optional, and its declaration alone decides whether predict() returns it.
    // Heads listed without the output are accepted and still go to the decoder.
    const bool emitsAlignment = folder.description.outputDescriptionsByName.contains("alignment_heads_weights");
    if (emitsAlignment) {
        if (heads.empty())
            throw std::runtime_error("\"alignment_heads_weights\" is declared but there are no alignment heads");
        whisper::requireFeature(folder, Side::output, "alignment_heads_weights", f16, {1, dimensions.audioFrames});
    }
    // The weights come from folder.weights; the "weights.bin" path serves only to name the file in
    // tensor errors.
    return std::make_shared<WhisperTextDecoderPredictor>(
        WhisperDecoder(dimensions, WhisperTensors(folder.weights, folder.modelFile.parent_path() / "weights.bin"),
                       std::move(heads)),
        cacheSize, emitsAlignment);
}

// Nothing is validated here: cacheSize must be the S of the arrays later given to predict(), which
// make() ensures by taking it from the declared "key_cache".
WhisperTextDecoderPredictor::WhisperTextDecoderPredictor(WhisperDecoder decoder, std::int64_t cacheSize,
                                                         bool emitsAlignment)
    : decoder_(std::move(decoder)), cacheSize_(cacheSize), emitsAlignment_(emitsAlignment)
{
}

std::shared_ptr<const WhisperCrossAttention>
WhisperTextDecoderPredictor::crossAttentionFor(const std::shared_ptr<const MLMultiArray>& encoderOutput) const
{
    const auto halves = encoderOutput->values<Float16>();
    // The lookup is given the array's shared pointer, not its values. Widening, transposing and
    // computing the cross-attention all sit in the callback, so none of it runs unless the cache
    // calls it.
    return crossAttentionCache_.find(encoderOutput, [&] {
        const auto width = static_cast<std::size_t>(decoder_.dimensions().width);
        const auto frames = static_cast<std::size_t>(decoder_.dimensions().audioFrames);
        std::vector<float> channelMajor(halves.size());
        float16::toFloat(halves.data(), channelMajor.data(), halves.size());
        std::vector<float> timeMajor(halves.size());
        for (std::size_t c = 0; c < width; ++c) {
            // The input holds all frames of one channel together, while the decoder is given all
            // channels of one frame together. With width 3 and 2 frames, channel 1 of frame 0
            // moves from index 1 * 2 + 0 = 2 to index 0 * 3 + 1 = 1.
            for (std::size_t t = 0; t < frames; ++t) timeMajor[t * width + c] = channelMajor[c * frames + t];
        }
        return decoder_.crossAttention(timeMajor.data());
    });
}

std::shared_ptr<MLFeatureProvider> WhisperTextDecoderPredictor::predict(const MLFeatureProvider& inputs,
                                                                        const MLPredictionOptions&) const
{
    const auto encoderOutput = whisper::inputArray(inputs, "encoder_output_embeds");
    const auto keyCache = whisper::inputArray(inputs, "key_cache");
    const auto valueCache = whisper::inputArray(inputs, "value_cache");
    const auto updateMask = whisper::inputArray(inputs, "kv_cache_update_mask");
    const auto paddingMask = whisper::inputArray(inputs, "decoder_key_padding_mask");
    // The step below stores bare pointers, so this shared pointer and the named arrays above must
    // live until step() returns. Holding the entry here keeps it alive even if the cache lets go
    // of it meanwhile.
    const auto cross = crossAttentionFor(encoderOutput);

    const WhisperDecoder::Step step{
        .token = whisper::inputArray(inputs, "input_ids")->values<std::int32_t>()[0],
        .position = whisper::inputArray(inputs, "cache_length")->values<std::int32_t>()[0],
        .keyCache = keyCache->values<Float16>().data(),
        .valueCache = valueCache->values<Float16>().data(),
        .updateMask = updateMask->values<std::int32_t>().data(),
        .paddingMask = paddingMask->values<Float16>().data(),
        .cacheSize = static_cast<std::size_t>(cacheSize_),
        .crossAttention = cross.get(),
    };
    const WhisperDecoder::Result result = decoder_.step(step);

    const auto& dimensions = decoder_.dimensions();
    const std::int64_t embed = dimensions.decoderLayers * dimensions.width;
    // The new keys and values go back as a single position per cache, [1, E, 1, 1], not as a full
    // [1, E, 1, S] cache; placing them is left to the caller.
    MLDictionaryFeatureProvider::Dictionary outputs{
        {"logits", MLFeatureValue(whisper::float16Array({1, 1, dimensions.vocabulary}, result.logits))},
        {"key_cache_updates", MLFeatureValue(whisper::float16Array({1, embed, 1, 1}, result.keyUpdate))},
        {"value_cache_updates", MLFeatureValue(whisper::float16Array({1, embed, 1, 1}, result.valueUpdate))},
    };
    // Kept in line with the folder's description: the alignment entry appears only if make() found
    // it declared.
    if (emitsAlignment_) {
        outputs.emplace("alignment_heads_weights",
                        MLFeatureValue(whisper::float16Array({1, dimensions.audioFrames}, result.alignment)));
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

} // namespace platform
