// The mel and encoder holders on scripted models, and the feature providers and output wrappers.
#include "DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/AudioEncoder.hpp"
#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Models/TextDecoderInput.hpp"
#include "Quillon/Core/Models/TextDecoderOutput.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon::testing {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Only the shape and element type are chosen here and no element is written, so the tests that use
// it check shapes, names, errors or which array comes back, not values derived from its contents.
std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Four scripted models on disk, one for each outcome a holder can meet. Members initialise in
// declaration order, so `folder` must stay first: the paths below write into it while they are
// being built, and it is destroyed after them.
struct Models {
    platform::TemporaryDirectory folder{"decoder-holders"};
    // Takes 400 samples and answers 8 × 10 features that are all 0.5, a value half precision holds
    // exactly, so the tests can compare with equality.
    std::filesystem::path mel =
        writeScriptedModel(folder.path(), "MelSpectrogram", nlohmann::json::array({feature("audio", "float32", {400})}),
                           nlohmann::json::array({feature("melspectrogram_features", "float16", {1, 8, 1, 10})}),
                           {{"outputs", {{"melspectrogram_features", {{"fill", 0.5}}}}}});
    // The input has the name and shape of the mel model's output, which lets one prediction feed
    // the next. The output has 1 × 16 × 1 × 6 = 96 elements, each -1.25.
    std::filesystem::path encoder =
        writeScriptedModel(folder.path(), "AudioEncoder",
                           nlohmann::json::array({feature("melspectrogram_features", "float16", {1, 8, 1, 10})}),
                           nlohmann::json::array({feature("encoder_output_embeds", "float16", {1, 16, 1, 6})}),
                           {{"outputs", {{"encoder_output_embeds", {{"fill", -1.25}}}}}});
    // Declares the same input and output as the mel model, so it loads normally and the scripted
    // error shows up only when it predicts.
    std::filesystem::path failing =
        writeScriptedModel(folder.path(), "Failing", nlohmann::json::array({feature("audio", "float32", {400})}),
                           nlohmann::json::array({feature("melspectrogram_features", "float16", {1, 8, 1, 10})}),
                           {{"error", "Scripted failure"}});
    // Differs from the mel model in its output's name alone: the shape is the same, but a lookup
    // of melspectrogram_features finds nothing.
    std::filesystem::path unfit =
        writeScriptedModel(folder.path(), "Unfit", nlohmann::json::array({feature("audio", "float32", {400})}),
                           nlohmann::json::array({feature("features", "float16", {1, 8, 1, 10})}));
};

TEST(FeatureExtractor, UnloadedHolderHasNoDimensionsAndNoFeatures)
{
    FeatureExtractor extractor;
    AudioEncoder encoder;
    EXPECT_EQ(extractor.modelState(), bracken::ModelState::unloaded);
    EXPECT_FALSE(extractor.melCount());
    EXPECT_FALSE(extractor.windowSamples());
    EXPECT_FALSE(encoder.embedSize());
    EXPECT_FALSE(encoder.sequenceLength());
    const auto input = array({400}, MLMultiArrayDataType::float32);
    // The input is a valid window and the empty stop token can never ask for a stop, which leaves
    // the missing model as the one reason to fail.
    expectWhisperError([&] { extractor.logMelSpectrogram(input, {}); }, WhisperError::Case::modelsUnavailable,
                       "Models are unavailable");
    expectWhisperError([&] { encoder.encodeFeatures(input, {}); }, WhisperError::Case::modelsUnavailable,
                       "Models are unavailable");
    // The input is checked before the model.
    expectWhisperError([&] { extractor.logMelSpectrogram(nullptr, {}); }, WhisperError::Case::audioProcessingFailed,
                       "FeatureExtractor input must be MLMultiArray");
    expectWhisperError([&] { encoder.encodeFeatures(nullptr, {}); }, WhisperError::Case::audioProcessingFailed,
                       "AudioEncoder input must be MLMultiArray");
}

TEST(FeatureExtractor, LoadedModelsTurnAWindowIntoEncoderEmbeddings)
{
    const Models models;
    FeatureExtractor extractor;
    AudioEncoder encoder;
    // With false as the last argument the model stays loaded after the call; the reload with true
    // further down ends unloaded.
    extractor.loadModel(models.mel, platform::MLComputeUnits::cpuAndGPU, false);
    encoder.loadModel(models.encoder, platform::MLComputeUnits::cpuAndNeuralEngine, false);
    // The two holders get different compute units, so a holder that ignored its argument or used a
    // fixed value would show up here.
    EXPECT_EQ(extractor.model()->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(encoder.model()->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    // The sizes come from the loaded models' declared shapes: 8 is the second dimension of {1, 8,
    // 1, 10}, 400 the length of the audio input, and 16 and 6 the second and last dimensions of
    // {1, 16, 1, 6}.
    EXPECT_EQ(extractor.melCount(), 8);
    EXPECT_EQ(extractor.windowSamples(), 400);
    EXPECT_EQ(encoder.embedSize(), 16);
    EXPECT_EQ(encoder.sequenceLength(), 6);

    const auto features = extractor.logMelSpectrogram(array({400}, MLMultiArrayDataType::float32), {});
    ASSERT_TRUE(features);
    EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, 8, 1, 10}));
    EXPECT_EQ(features->value(0), 0.5);
    // The extractor's result goes in unchanged, which proves that the two holders agree on the
    // array's shape and type.
    const auto embeddings = encoder.encodeFeatures(features, {});
    ASSERT_TRUE(embeddings);
    EXPECT_EQ(embeddings->shape(), (std::vector<std::int64_t>{1, 16, 1, 6}));
    EXPECT_EQ(embeddings->dataType(), MLMultiArrayDataType::float16);
    // Index 95 is the last of the 96 elements, so the output must be filled to its end.
    EXPECT_EQ(embeddings->value(95), -1.25);

    // The stop is requested before either call. The extractor is even handed features in place of
    // a 400-sample window, and cancellation must still be what it reports.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(extractor.logMelSpectrogram(features, stopped.get_token()), platform::CancellationError);
    EXPECT_THROW(encoder.encodeFeatures(features, stopped.get_token()), platform::CancellationError);
    // A wrong input type reports the same message with a model loaded.
    expectWhisperError([&] { extractor.logMelSpectrogram(nullptr, {}); }, WhisperError::Case::audioProcessingFailed,
                       "FeatureExtractor input must be MLMultiArray");

    // Loading again into a holder that already has a model must not leave the earlier one usable:
    // the state goes back to unloaded and the next call fails as if nothing had ever been loaded.
    extractor.loadModel(models.mel, platform::MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(extractor.modelState(), bracken::ModelState::unloaded);
    expectWhisperError([&] { extractor.logMelSpectrogram(features, {}); }, WhisperError::Case::modelsUnavailable,
                       "Models are unavailable");
}

TEST(FeatureExtractor, PredictionErrorsPassThroughAndAnUnfitModelIsReported)
{
    const Models models;
    FeatureExtractor extractor;
    const auto input = array({400}, MLMultiArrayDataType::float32);
    extractor.loadModel(models.failing, platform::MLComputeUnits::cpuOnly, false);
    // An error raised by the prediction itself keeps its platform type and is not turned into a
    // WhisperError, unlike the missing output below.
    EXPECT_THROW(extractor.logMelSpectrogram(input, {}), platform::MLModelError);
    // The same extractor is reused, so this load also has to replace the failing model.
    extractor.loadModel(models.unfit, platform::MLComputeUnits::cpuOnly, false);
    // The model does declare an output with 8 in second place, but under another name. The count
    // is looked up by name and therefore stays empty instead of taking whatever output there is.
    EXPECT_FALSE(extractor.melCount());
    expectWhisperError([&] { extractor.logMelSpectrogram(input, {}); }, WhisperError::Case::audioProcessingFailed,
                       "MelSpectrogram output has no melspectrogram_features");
}

TEST(FeatureProviders, NamesAreExact)
{
    // One array stands for all seven inputs, so each name below must lead back to this same array.
    const auto one = array({1}, MLMultiArrayDataType::int32);
    const TextDecoderInput input(one, one, one, one, one, one, one);
    // The set compares names without regard to the order in which the provider lists them.
    const std::set<std::string> names{"input_ids",
                                      "cache_length",
                                      "key_cache",
                                      "value_cache",
                                      "kv_cache_update_mask",
                                      "encoder_output_embeds",
                                      "decoder_key_padding_mask"};
    EXPECT_EQ(input.featureNames(), names);
    for (const auto& name : names) {
        // A fatal assertion, because the next line dereferences the value.
        ASSERT_TRUE(input.featureValue(name)) << name;
        EXPECT_EQ(input.featureValue(name)->multiArrayValue(), one);
    }
    // Lookup is case-sensitive, and a name the input does not have gives an empty result, not an
    // exception.
    EXPECT_FALSE(input.featureValue("Input_ids"));
    EXPECT_FALSE(input.featureValue("logits"));

    // The alignment weights are left out here, so their name must be missing from the set and
    // their accessor must return nothing.
    const TextDecoderOutput output(array({1, 1, 4}, MLMultiArrayDataType::float16), one, one);
    EXPECT_EQ(output.featureNames(), (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    EXPECT_TRUE(output.logits());
    EXPECT_FALSE(output.alignment_heads_weights());
    // A provider without features is accepted and its accessors come back empty; a null provider
    // is refused by the constructor.
    const TextDecoderOutput empty(std::make_shared<platform::MLDictionaryFeatureProvider>());
    EXPECT_FALSE(empty.logits());
    EXPECT_FALSE(empty.key_cache_updates());
    EXPECT_THROW(TextDecoderOutput(nullptr), std::invalid_argument);
}

} // namespace
} // namespace quillon::testing
