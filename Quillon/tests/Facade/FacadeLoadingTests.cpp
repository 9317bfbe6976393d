/*
 * Loads a small model from disk through the real facade and checks the states, timings, tokenizer
 * and errors that result. Most tests construct it with loading switched off, attach a callback
 * that collects state transitions, and then trigger loading directly or through a transcription.
 * The model folder is shared between tests and must stay unchanged, so the test that needs a
 * damaged model works on a copy. The logger is shared by the whole process too, which makes the
 * order of constructions and level checks matter.
 */
#include "FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using bracken::ModelState;
using States = std::vector<std::pair<std::optional<ModelState>, ModelState>>;

// Leaving load out passes it on as unset, which is not the same as false: with a folder present,
// unset loads in the constructor and false does not.
QuillonConfig folderConfig(const std::filesystem::path& folder, std::optional<bool> load = std::nullopt)
{
    return QuillonConfig{.modelFolder = folder.string(), .load = load, .download = false};
}

// Attached after construction, so transitions made by the constructor are not in the list. The
// list is held by reference and must be alive whenever the state changes.
void recordStates(Quillon& quillon, States& states)
{
    quillon.setModelStateCallback(
        [&states](std::optional<ModelState> previous, ModelState state) { states.emplace_back(previous, state); });
}

// Other exception types are not caught and fail the test by themselves. A call that succeeds
// yields "no error", which matches none of the expected messages.
std::string errorMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const WhisperError& error) {
        return error.what();
    }
    return "no error";
}

TEST(FacadeConstruction, FollowsTheConfiguration)
{
    const auto& model = MicroModel::shared();
    // Set to debug first, so that the level none seen after the construction can only have come
    // from it.
    bracken::Logging::shared().setLogLevel(bracken::Logging::LogLevel::debug);

    // A folder with `load` unset loads; `verbose` false silences the logger whatever its level.
    const Quillon loaded(folderConfig(model.variantFolder));
    EXPECT_EQ(loaded.modelState(), ModelState::loaded);
    EXPECT_EQ(bracken::Logging::shared().logLevel(), bracken::Logging::LogLevel::none);
    EXPECT_EQ(loaded.modelCompute(), ModelComputeOptions{});
    EXPECT_TRUE(loaded.textDecoder()->isModelMultilingual);

    // The folder is remembered although nothing is read from it yet, so there is no tokenizer
    // either.
    const Quillon unloaded(folderConfig(model.variantFolder, false));
    EXPECT_EQ(unloaded.modelState(), ModelState::unloaded);
    EXPECT_EQ(unloaded.modelFolder(), model.variantFolder);
    EXPECT_FALSE(unloaded.tokenizer());

    // With verbose on, the configured level is applied instead of none. Prewarming works without a
    // load and ends in its own state.
    const Quillon prewarmed(QuillonConfig{.modelFolder = model.variantFolder.string(),
                                          .verbose = true,
                                          .logLevel = bracken::Logging::LogLevel::error,
                                          .prewarm = true,
                                          .load = false});
    EXPECT_EQ(prewarmed.modelState(), ModelState::prewarmed);
    EXPECT_EQ(bracken::Logging::shared().logLevel(), bracken::Logging::LogLevel::error);
    // The level outlives the facade that set it, so it is put back to silent here.
    bracken::Logging::shared().setLogLevel(bracken::Logging::LogLevel::none);

    // Neither a folder nor a download: nothing to load.
    const Quillon empty(QuillonConfig{.downloadBase = "/base", .download = false});
    EXPECT_FALSE(empty.modelFolder());
    EXPECT_EQ(empty.tokenizerFolder(), std::filesystem::path("/base"));
    // With no folder, an unset load merely constructs an empty facade, as above, while an explicit
    // load fails in the constructor.
    EXPECT_THROW(Quillon(QuillonConfig{.load = true, .download = false}), WhisperError);
}

TEST(FacadeLoading, PrewarmThenLoadReportsEveryStateAndBothTimes)
{
    Quillon quillon(folderConfig(MicroModel::shared().variantFolder, false));
    States states;
    recordStates(quillon, states);

    quillon.prewarmModels();
    // Prewarming does not keep the models: the facade reports prewarmed while its feature
    // extractor is unloaded again.
    EXPECT_EQ(std::dynamic_pointer_cast<FeatureExtractor>(quillon.featureExtractor())->modelState(),
              ModelState::unloaded);
    quillon.loadModels();

    // Each transition starts from the state in which the one before ended, so a skipped or
    // repeated state would show up here.
    EXPECT_EQ(states, (States{{ModelState::unloaded, ModelState::prewarming},
                              {ModelState::prewarming, ModelState::prewarmed},
                              {ModelState::prewarmed, ModelState::loading},
                              {ModelState::loading, ModelState::loaded}}));
    const auto timings = quillon.currentTimings();
    EXPECT_GT(timings.encoderSpecializationTime, 0);
    EXPECT_GT(timings.decoderSpecializationTime, 0);
    EXPECT_GT(timings.encoderLoadTime, 0);
    EXPECT_GT(timings.decoderLoadTime, 0);
    EXPECT_GE(timings.modelLoading, timings.prewarmLoadTime);
    // Checked on its own because the comparison above would also hold with both times at zero.
    EXPECT_GT(timings.prewarmLoadTime, 0);
    EXPECT_EQ(std::dynamic_pointer_cast<FeatureExtractor>(quillon.featureExtractor())->modelState(),
              ModelState::loaded);
    // Stops the test here when there is no tokenizer, since two empty ones would compare equal on
    // the next line.
    ASSERT_TRUE(quillon.tokenizer());
    EXPECT_EQ(quillon.textDecoder()->tokenizer, quillon.tokenizer());

    // A second load keeps the tokenizer.
    const auto tokenizer = quillon.tokenizer();
    // Created after the first load, so the first captured line belongs to the second one. The
    // tokenizer message may come anywhere after it and is searched for.
    const EngineLogCapture log;
    quillon.loadModels();
    EXPECT_EQ(quillon.tokenizer(), tokenizer);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Tokenizer already exists on Quillon, skipping load"), lines.end());
    EXPECT_EQ(lines.front(),
              "Loading models from " + MicroModel::shared().variantFolder.string() + " with prewarmMode: false");

    quillon.unloadModels();
    EXPECT_EQ(states.back(),
              (std::pair<std::optional<ModelState>, ModelState>{ModelState::unloading, ModelState::unloaded}));
    EXPECT_EQ(std::dynamic_pointer_cast<TextDecoder>(quillon.textDecoder())->modelState(), ModelState::unloaded);
}

TEST(FacadeLoading, FailsOnAMissingFolderOrModelFile)
{
    platform::TemporaryDirectory folder{"facade-partial-model"};
    // Copied because the next step deletes the decoder, which must not happen in the shared
    // folder.
    std::filesystem::copy(MicroModel::shared().variantFolder, folder.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(folder / "TextDecoder.mlmodelc");

    Quillon quillon(folderConfig(folder.path(), false));
    States states;
    recordStates(quillon, states);
    EXPECT_EQ(errorMessage([&] { quillon.loadModels(); }),
              "Model file not found at " + (folder / "TextDecoder.mlmodelc").string());
    // A failed load does not fall back to unloaded: the facade stays at loading. The extractor is
    // still unloaded even though its own files are present.
    EXPECT_EQ(quillon.modelState(), ModelState::loading);
    EXPECT_EQ(std::dynamic_pointer_cast<FeatureExtractor>(quillon.featureExtractor())->modelState(),
              ModelState::unloaded);

    // Without a folder the load fails with a different message, and the last state reported is
    // still loading.
    quillon.setModelFolder(std::nullopt);
    EXPECT_EQ(errorMessage([&] { quillon.loadModels(); }), "Model folder is not set.");
    EXPECT_EQ(states.back().second, ModelState::loading);
}

TEST(FacadeLoading, TheTranscriptionEntryLoadsOnDemand)
{
    Quillon quillon(folderConfig(MicroModel::shared().variantFolder, false));
    States states;
    recordStates(quillon, states);
    DecodingOptions options;
    // No temperature fallbacks and a small sample length keep the decoding of silence short.
    options.temperatureFallbackCount = 0;
    options.sampleLength = 8;

    const std::vector<float> silence(16000, 0.0F);
    const auto results = quillon.transcribe(silence, options);

    ASSERT_EQ(results.size(), 1U);
    // Exactly two transitions: loading on demand goes straight from unloaded to loaded without
    // prewarming.
    EXPECT_EQ(states, (States{{ModelState::unloaded, ModelState::loading}, {ModelState::loading, ModelState::loaded}}));
    EXPECT_GT(results[0]->timings().modelLoading, 0);

    const auto detected = quillon.detectLangauge(silence);
    EXPECT_FALSE(detected.language.empty());
    EXPECT_TRUE(detected.langProbs.contains(detected.language));

    // A file shorter than the 30 s looked at: its samples, padded.
    platform::TemporaryDirectory folder{"facade-language"};
    // One second at 8000 Hz, so the file needs both resampling and padding.
    writeToneWav(folder / "short.wav", 1.0, 8000);
    const auto fromFile = quillon.detectLanguage((folder / "short.wav").string());
    EXPECT_TRUE(fromFile.langProbs.contains(fromFile.language));
}

TEST(FacadeLoading, ACancelledRunLeavesAFreshProgress)
{
    Quillon quillon(folderConfig(MicroModel::shared().variantFolder));
    const auto before = quillon.progress();
    std::stop_source stop;
    // Requested before the call, so the cancellation does not depend on timing.
    stop.request_stop();
    const std::vector<float> samples(1600, 0.0F);
    EXPECT_THROW(quillon.transcribe(samples, std::nullopt, {}, {}, stop.get_token()), platform::CancellationError);
    // The cancelled run's progress is replaced, so the next run does not continue on it.
    EXPECT_NE(quillon.progress(), before);
}

} // namespace
} // namespace quillon::testing
