// The decoder pieces on a generated micro Whisper model (width 64, two layers each side): the
// forced prompt and a few greedy steps through the engine's holders, inputs, cache updates and
// sampler give the tokens of a plain reference loop over the same models.
#include "DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Quillon/Core/AudioEncoder.hpp"
#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/TextDecoder.hpp"

namespace quillon::testing {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Tokens = std::vector<std::int64_t>;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Both loops run until this many tokens are sampled and do not stop at an end token, so their
// results have equal length and compare position by position.
constexpr std::size_t kSampledSteps = 8;

const MicroWhisperModel& microWhisper()
{
    // Generating and converting the model happens once, on first use. The tests share the result
    // and read it through a const reference.
    static const MicroWhisperModel model("decoder-micro-whisper", 11);
    return model;
}

std::shared_ptr<MLMultiArray> window()
{
    // 480000 samples at 16000 per second make a 30-second window. The two sine tones add up to at
    // most 0.4 in magnitude, which stays within the -1 to 1 range.
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{480000}, MLMultiArrayDataType::float32);
    auto samples = audio->values<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double time = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * time) + 0.1 * std::sin(2 * M_PI * 1900 * time));
    }
    return audio;
}

std::size_t argmax(std::span<const Float16> logits)
{
    // On equal values max_element returns the first, so a tie goes to the lowest token id.
    return static_cast<std::size_t>(
        std::max_element(logits.begin(), logits.end(), [](Float16 a, Float16 b) { return a.toFloat() < b.toFloat(); }) -
        logits.begin());
}

// The plain loop over the model: caches, masks and the prompt handled by hand.
Tokens referenceTokens(const std::shared_ptr<MLMultiArray>& encoded, const Tokens& prompt)
{
    // Loads its own decoder directly through the platform layer, so the reference shares the
    // weights with the engine but none of its decoding code.
    const auto decoder = platform::MLModel::load(microWhisper().model("TextDecoder"));
    // The cache dimensions come from the model's own description: entry 1 is the number of values
    // stored per position and entry 3 the number of positions.
    const auto shape = decoder->modelDescription().inputDescriptionsByName.at("key_cache").multiArrayConstraint->shape;
    const std::int64_t embed = shape[1];
    const std::int64_t size = shape[3];
    const auto array = [](std::vector<std::int64_t> s, MLMultiArrayDataType type) {
        return std::make_shared<MLMultiArray>(std::move(s), type);
    };
    Arrays inputs{{"input_ids", array({1}, MLMultiArrayDataType::int32)},
                  {"cache_length", array({1}, MLMultiArrayDataType::int32)},
                  {"key_cache", array(shape, MLMultiArrayDataType::float16)},
                  {"value_cache", array(shape, MLMultiArrayDataType::float16)},
                  {"kv_cache_update_mask", array({1, size}, MLMultiArrayDataType::int32)},
                  {"encoder_output_embeds", encoded},
                  {"decoder_key_padding_mask", array({1, size}, MLMultiArrayDataType::float16)}};
    // Starts at 1 because position 0 is in use from the first step. The later positions get a
    // large negative value and are opened one at a time as the loop advances.
    for (std::int64_t s = 1; s < size; ++s) inputs["decoder_key_padding_mask"]->setValue(s, -10000.0);

    Tokens sampled;
    std::int64_t next = prompt[0];
    // The position is both the token index and the cache column. With a prompt of four tokens,
    // positions 0-2 merely fill the cache, position 3 yields the first sample and position 10 the
    // eighth.
    for (std::int64_t position = 0; sampled.size() < kSampledSteps; ++position) {
        inputs["input_ids"]->setValue(0, static_cast<double>(next));
        inputs["cache_length"]->setValue(0, static_cast<double>(position));
        // Marks the column being written for this prediction alone. It is cleared after the step
        // so that one column at a time is marked.
        inputs["kv_cache_update_mask"]->setValue(position, 1);
        const auto outputs = decoder->prediction(platform::MLDictionaryFeatureProvider(inputs));
        const auto keys = outputs->featureValue("key_cache_updates")->multiArrayValue()->values<Float16>();
        const auto values = outputs->featureValue("value_cache_updates")->multiArrayValue()->values<Float16>();
        auto keyCache = inputs["key_cache"]->values<Float16>();
        auto valueCache = inputs["value_cache"]->values<Float16>();
        for (std::int64_t c = 0; c < embed; ++c) {
            // Each channel occupies a row of size entries, so the step's values go into one
            // column. With 224 positions, channel 1 at position 3 lands at index 227.
            keyCache[static_cast<std::size_t>(c * size + position)] = keys[static_cast<std::size_t>(c)];
            valueCache[static_cast<std::size_t>(c * size + position)] = values[static_cast<std::size_t>(c)];
        }
        inputs["kv_cache_update_mask"]->setValue(position, 0);
        // Opens the next position after the prediction has run. Doing so earlier would let the
        // current step attend to a column that has not been filled.
        inputs["decoder_key_padding_mask"]->setValue(position + 1, 0.0);
        // While prompt tokens remain, the next one is forced and this step's logits are ignored.
        // The last prompt token falls through to the sampling below.
        if (static_cast<std::size_t>(position + 1) < prompt.size()) {
            next = prompt[static_cast<std::size_t>(position + 1)];
            continue;
        }
        next = static_cast<std::int64_t>(argmax(outputs->featureValue("logits")->multiArrayValue()->values<Float16>()));
        sampled.push_back(next);
    }
    return sampled;
}

// The same window through the engine's pieces, as the decode loop drives them.
Tokens engineTokens(TextDecoder& decoder, DecodingInputs& inputs, const std::shared_ptr<MLMultiArray>& encoded,
                    TokenSampling& sampler)
{
    // The prompt must not be empty, since its first token seeds the loop. The caches and masks in
    // inputs are changed along the way, so one set of inputs serves a single decode.
    const Tokens prompt = inputs.initialPrompt();
    Tokens tokens = prompt;
    std::vector<float> logProbs(prompt.size(), 0.0f);
    std::int64_t next = prompt[0];
    // Starts at the cache length the inputs carry instead of at zero, so columns that are already
    // filled would not be computed again.
    for (auto t = static_cast<std::int64_t>(inputs.cacheLength()->value(0));
         tokens.size() < prompt.size() + kSampledSteps; ++t) {
        if (t < static_cast<std::int64_t>(prompt.size())) next = prompt[static_cast<std::size_t>(t)];
        inputs.inputIds()->setValue(0, static_cast<double>(next));
        inputs.cacheLength()->setValue(0, static_cast<double>(t));
        const auto output = decoder.predictLogits({.inputIds = inputs.inputIds(),
                                                   .cacheLength = inputs.cacheLength(),
                                                   .keyCache = inputs.keyCache(),
                                                   .valueCache = inputs.valueCache(),
                                                   .kvCacheUpdateMask = inputs.kvCacheUpdateMask(),
                                                   .encoderOutputEmbeds = encoded,
                                                   .decoderKeyPaddingMask = inputs.decoderKeyPaddingMask()},
                                                  {});
        // The sampler runs during the prompt as well, but its result is dropped until the last
        // prompt token has been fed. From then on a token and its log-probability are appended
        // together, which keeps the two lists the same length.
        const auto result = sampler.update(tokens, *output.logits, logProbs);
        next = result.tokens.back();
        if (t >= static_cast<std::int64_t>(prompt.size()) - 1) {
            tokens.push_back(next);
            logProbs.push_back(result.logProbs.back());
        }
        // The prediction returns values for the current position alone, and they must be in the
        // cache at t before the next step reads it.
        TextDecoding::updateKVCache(*inputs.keyCache(), *output.cache->keyCache, *inputs.valueCache(),
                                    *output.cache->valueCache, t);
        if (output.cache->alignmentWeights) {
            TextDecoding::updateAlignmentWeights(*inputs.alignmentWeights(), *output.cache->alignmentWeights, t);
        }
        // Prepares step t + 1 by making its position visible and moving the update mark from t to
        // it. The first mark therefore has to be present in the inputs already, unlike in the
        // reference loop, which sets it at the start of each step.
        inputs.decoderKeyPaddingMask()->setValue(t + 1, 0);
        inputs.kvCacheUpdateMask()->setValue(t, 0);
        inputs.kvCacheUpdateMask()->setValue(t + 1, 1);
    }
    // Removes the prompt so the result lines up with the reference, which collects sampled tokens
    // alone.
    return Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(prompt.size()), tokens.end());
}

struct LoadedStages {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    TextDecoder decoder;
    DecodingOptions options;

    LoadedStages()
    {
        const auto& micro = microWhisper();
        extractor.loadModel(micro.model("MelSpectrogram"), platform::MLComputeUnits::cpuAndGPU, false);
        encoder.loadModel(micro.model("AudioEncoder"), platform::MLComputeUnits::cpuAndNeuralEngine, false);
        decoder.loadModel(micro.model("TextDecoder"), platform::MLComputeUnits::cpuAndNeuralEngine, false);
        // Must be set before prefilledInputs or decode runs, as both dereference the tokenizer to
        // look up special tokens.
        decoder.tokenizer = whisperTokenizer();
        decoder.isModelMultilingual = true;
        // Together with the multilingual flag, these options fix the forced prompt at four tokens:
        // start, English, transcribe and no-timestamps.
        options.language = "en";
        options.withoutTimestamps = true;
    }

    // Preparation begins with the start token alone, and the prefill step extends it to the full
    // prompt according to the options.
    std::shared_ptr<DecodingInputs> prefilledInputs()
    {
        return decoder.prefillDecoderInputs(
            decoder.prepareDecoderInputs({decoder.tokenizer->specialTokens().startOfTranscriptToken}), options, {});
    }

    // Takes fresh inputs and a fresh sampler per call, so simultaneous calls do not share caches,
    // masks or sampler state. They have the decoder, the options and the encoded audio in common.
    Tokens decode(const std::shared_ptr<MLMultiArray>& encoded)
    {
        const auto inputs = prefilledInputs();
        GreedyTokenSampler sampler(Float16(0.0f), decoder.tokenizer->specialTokens().endToken, options);
        return engineTokens(decoder, *inputs, encoded, sampler);
    }
};

TEST(MicroWhisperDecoding, PromptThenGreedyStepsMatchTheReferenceLoop)
{
    LoadedStages stages;
    EXPECT_EQ(stages.decoder.logitsSize(), 51865);
    EXPECT_EQ(stages.decoder.embedSize(), stages.encoder.embedSize());
    EXPECT_EQ(stages.decoder.windowSize(), stages.encoder.sequenceLength());
    // Two decoder layers of width 64 are stacked along the cache's channel dimension, giving 128.
    EXPECT_EQ(stages.decoder.kvCacheEmbedDim(), 2 * 64);
    EXPECT_EQ(stages.decoder.kvCacheMaxSequenceLength(), 224);
    EXPECT_TRUE(stages.decoder.supportsWordTimestamps());

    const auto encoded = stages.encoder.encodeFeatures(stages.extractor.logMelSpectrogram(window(), {}), {});
    const auto inputs = stages.prefilledInputs();
    const auto& special = stages.decoder.tokenizer->specialTokens();
    // A fatal check, because a different prompt would make the token comparison below pointless.
    // These inputs supply just the prompt, and decode prefills its own set.
    ASSERT_EQ(inputs->initialPrompt(), (Tokens{special.startOfTranscriptToken, special.englishToken,
                                               special.transcribeToken, special.noTimestampsToken}));

    const Tokens engine = stages.decode(encoded);
    EXPECT_EQ(engine, referenceTokens(encoded, inputs->initialPrompt()));
    EXPECT_EQ(engine.size(), kSampledSteps);
}

TEST(MicroWhisperDecoding, WindowsDecodeAtOnceWithOneDecoder)
{
    LoadedStages stages;
    const auto encoded = stages.encoder.encodeFeatures(stages.extractor.logMelSpectrogram(window(), {}), {});
    // The sequential result is computed first, as the baseline that the concurrent runs have to
    // reproduce.
    const Tokens expected = stages.decode(encoded);
    // Sized before the threads start, so the elements do not move while each thread writes to its
    // own one.
    std::vector<Tokens> results(3);
    {
        // The inner scope matters: the jthread destructors join at its closing brace, so the
        // results are complete before they are read.
        std::vector<std::jthread> windows;
        for (auto& result : results) windows.emplace_back([&] { result = stages.decode(encoded); });
    }
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

} // namespace
} // namespace quillon::testing
