// The adapter over the real engine: a random-weight micro Whisper laid out as the "small" model
// under a temporary application-data folder, loaded and run on real speech and on silence.
// Random weights give meaningless words; these tests check the mechanics, not the text.
#include "TarnwellInference/WhisperEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubError.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperError.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellInference/tests/AwaitWithPool.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/TestFiles.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using inferencetest::awaitWithPool;
using namespace std::chrono_literals;

// An absolute path outside the source tree. Tests that transcribe it assert that it could be read
// and print the path on failure; the warm-up tests that pass it expect the console line for a WAV
// that was found, so they need the file too.
const fs::path speechClip = "/usr/share/pocketsphinx/test/data/cards/001.wav";

// A micro Whisper (width 64, two layers each side) with the real vocabulary, converted once per
// test process.
const fs::path& microVariant()
{
    // Both statics are built on the first call, in this order, because the lambda below writes
    // into the directory. They are destroyed in reverse order at exit, so the converted variant
    // stays on disk for every test in the process.
    static const platform::TemporaryDirectory directory("adapter-micro-whisper");
    static const fs::path variant = [] {
        const auto dimensions = platform::WhisperDimensions::micro();
        const auto checkpoint = directory / "checkpoint";
        platform::WhisperCheckpointGenerator{.dimensions = dimensions, .alignmentHeads = {{1, 0}, {1, 2}}, .seed = 5}
            .write(checkpoint);
        return platform::WhisperConverter{.checkpoint = checkpoint,
                                          .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
            .convert(directory / "models");
    }();
    return variant;
}

// Member order matters here. The environment override reads the path of dataRoot, and the engine
// is handed usage and pool, so each must be built after what it uses and destroyed before it.
// GoogleTest builds a new fixture for each test, which therefore starts with no installed model
// and no queued usage events.
class WhisperEngineTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory dataRoot{"adapter-data"};
    // The static checks such as isModelCached take only a model name, so this variable is what
    // leads them to the temporary folder. Without it they would not look where installSmallModel
    // puts its copy.
    platform::Env::Override environment{{"TARNWELL_DATA_ROOT", dataRoot.path().string()}};
    // Work posted here runs only when a test drives the pool, through awaitWithPool, runUntilIdle
    // or runOne. Tests rely on that to hold a transcription back while they unload, cancel or let
    // time pass.
    platform::ManualExecutor pool;
    UsageTracker usage;
    WhisperEngine engine{usage, pool};

    // Makes a full copy of the shared variant, so a test may damage its files without spoiling
    // them for the next one. The parent is created first because the copy makes only the last
    // folder itself. Copying over files that already exist throws, so a test that installs in a
    // loop must remove the folder between rounds.
    fs::path installSmallModel()
    {
        const auto folder = WhisperModelFolder::variantFolder("small", dataRoot.path());
        fs::create_directories(folder.parent_path());
        fs::copy(microVariant(), folder, fs::copy_options::recursive);
        return folder;
    }

    void load() { awaitWithPool(pool, engine.loadModel("small")); }
};

TEST_F(WhisperEngineTest, TranscribeWithoutEngineIsModelNotLoaded)
{
    EXPECT_FALSE(engine.isLoaded());
    try {
        // One second of silence: the engine counts 16000 samples to the second. FAIL below returns
        // from the test and throws nothing, so the handler sees only what transcribe throws; an
        // exception of another type escapes and fails the test.
        awaitWithPool(pool, engine.transcribe(std::vector<float>(16000, 0.0f)));
        FAIL() << "expected modelNotLoaded";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::modelNotLoaded);
    }
    // A refused transcription must not be counted as usage.
    EXPECT_TRUE(usage.queuedEvents().empty());
}

TEST_F(WhisperEngineTest, CacheChecksLookAtTheSmallVariantFolder)
{
    EXPECT_FALSE(WhisperEngine::isModelCached("small"));
    EXPECT_FALSE(WhisperEngine::cachedModelSizeBytes("small"));
    const auto folder = installSmallModel();
    EXPECT_TRUE(WhisperEngine::isModelCached("small"));
    EXPECT_EQ(WhisperEngine::cachedModelSizeBytes("small"), WhisperEngine::directorySizeBytes(folder));
    EXPECT_GT(*WhisperEngine::cachedModelSizeBytes("small"), 1'000'000);

    // The rest of the variant stays in place, so this shows that the check looks for the parts of
    // the model and not just for the folder.
    fs::remove_all(folder / "MelSpectrogram.mlmodelc");
    EXPECT_FALSE(WhisperEngine::isModelCached("small")) << "a folder without its mel model is downloaded again";
}

TEST_F(WhisperEngineTest, LoadsTheCachedModelAndTranscribesSpeechAndSilence)
{
    installSmallModel();
    const platform::ConsoleCapture console;
    // Neither counter can go below zero, so the single check that their sum is zero proves that
    // neither callback ran.
    int progressCalls = 0;
    int preparingCalls = 0;
    awaitWithPool(pool, engine.loadModel(
                            "small", [&](std::optional<double>) { ++progressCalls; }, [&] { ++preparingCalls; }));
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(engine.modelName(), "small");
    EXPECT_EQ(progressCalls + preparingCalls, 0) << "nothing to download";
    EXPECT_TRUE(console.contains("[WhisperEngine] Quillon 'small' loaded (from disk, no network): "));
    // The fixture copies only the variant folder, so the load itself wrote this tag, even with
    // nothing to download. The file name is the common convention by which backup tools recognise
    // a cache folder they may skip.
    EXPECT_TRUE(fs::exists(WhisperModelFolder::downloadBase(dataRoot.path()) / "CACHEDIR.TAG"));

    const auto speech = WhisperEngine::loadWAVSamples(speechClip);
    ASSERT_TRUE(speech) << speechClip;
    const auto spoken = awaitWithPool(pool, engine.transcribe(*speech));
    const auto silent = awaitWithPool(pool, engine.transcribe(std::vector<float>(48000, 0.0f)));

    // With random weights only bounds and shapes can be checked, and they must hold for speech and
    // silence alike. A result without segments is allowed: the inner loop then has nothing to
    // check.
    for (const auto* result : {&spoken, &silent}) {
        EXPECT_NE(result->id, platform::Uuid());
        EXPECT_FALSE(result->language.empty());
        EXPECT_GE(result->confidence, 0.0);
        EXPECT_LE(result->confidence, 1.0);
        EXPECT_GE(result->processingTimeMs, 0);
        // Whisper writes its special tokens as <|...|>, for example <|endoftext|>. None of them
        // may reach the text handed to the caller.
        EXPECT_EQ(result->rawText.find("<|"), std::string::npos) << result->rawText;
        for (const auto& segment : result->segments) EXPECT_LE(segment.noSpeechProb, 0.6);
    }
    EXPECT_NE(spoken.id, silent.id);
    EXPECT_TRUE(console.contains("[WhisperEngine] Transcribed: "));

    // Events are queued in the order of the calls, the spoken clip first. The audio length comes
    // from the sample count, not from the time taken: 48000 silent samples / 16000 = exactly 3.0
    // seconds, so comparing doubles for equality is sound here.
    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].provider, "local");
    EXPECT_EQ(events[0].model, "whisper-small");
    EXPECT_EQ(events[0].tier, "");
    EXPECT_EQ(events[0].operation, "stt");
    EXPECT_EQ(events[0].audioSeconds, static_cast<double>(speech->size()) / 16000.0);
    EXPECT_EQ(events[1].audioSeconds, 3.0);
    // The event carries the very figure returned to the caller; a second, separate timing could
    // differ from it.
    EXPECT_EQ(events[0].latencyMs, spoken.processingTimeMs);
    EXPECT_FALSE(events[0].inputTokens || events[0].outputTokens || events[0].recordId);
    EXPECT_TRUE(platform::Uuid::isValid(events[0].clientEventId));
    EXPECT_NE(events[0].clientEventId, events[1].clientEventId);
}

// The adapter asks the engine to detect the language: a decoder scripted to favour German at
// the detection step gives a German transcript, where the engine's defaults would force English.
TEST_F(WhisperEngineTest, TranscriptionsDetectTheLanguage)
{
    constexpr std::int64_t german = 50261;
    constexpr std::int64_t word = 440;
    constexpr std::int64_t endOfText = 50257;
    const auto decoder = installSmallModel() / "TextDecoder.mlmodelc";
    // The temporary stream is closed at the end of this statement, before the same file is opened
    // for writing further down. The writing stream is a temporary too, so its text is flushed and
    // closed before the manifest measures the file.
    auto description = nlohmann::json::parse(std::ifstream(decoder / "model.json"));
    description["kind"] = "scripted";
    description.erase("weights");
    // Greedy decoding emits tokens[cache_length]: German at the detection step and the prompt's
    // positions, then one word and the end.
    description["parameters"] = {
        {"outputs",
         {{"logits",
           {{"fill", 0.0},
            {"peaks",
             {{"input", "cache_length"}, {"tokens", {german, german, german, word, endOfText}}, {"value", 10.0}}}}}}}};
    std::ofstream(decoder / "model.json") << description.dump();
    fs::remove(decoder / "weights.bin");
    // A folder edited by hand: its manifest recorded anew, as a conversion would.
    const auto folder = decoder.parent_path();
    // The scripted decoder has no weights file, so the list to be measured must not name one. The
    // manifest copied with the model still describes the old model.json and the removed weights;
    // left as it was, the folder would be taken for damaged and the transcription would never get
    // as far as the script.
    auto files = platform::WhisperConverter::variantFiles();
    std::erase(files, "TextDecoder.mlmodelc/weights.bin");
    platform::WhisperVariantManifest::measure(folder, files).write(folder);
    load();

    const auto result = awaitWithPool(pool, engine.transcribe(std::vector<float>(48000, 0.1f)));
    EXPECT_EQ(result.language, "de");
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_FALSE(result.rawText.empty());
}

TEST_F(WhisperEngineTest, UnloadDuringATranscriptionLetsItFinish)
{
    installSmallModel();
    load();
    // The caller's steps get an executor of their own, apart from the engine's blocking pool.
    // Running this one until idle brings the transcription to the point where it has handed its
    // work to the pool, and no further.
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, engine.transcribe(std::vector<float>(16000, 0.0f)));
    executor.runUntilIdle(); // the transcription now waits on the blocking pool

    const platform::ConsoleCapture console;
    engine.unload();
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(engine.modelName(), "");
    EXPECT_TRUE(console.contains("[WhisperEngine] Model unloaded"));

    // Work finished on the pool can queue a step on the executor and the other way round, so both
    // are driven in turn. A round that runs nothing ends the loop, so a transcription that got
    // stuck cannot make it spin for ever.
    while (!handle.isDone()) {
        if (pool.runUntilIdle() + executor.runUntilIdle() == 0) break;
    }
    EXPECT_NO_THROW(handle.get());
    ASSERT_EQ(usage.queuedEvents().size(), 1u);
    // The event still names the model although modelName() is already empty: a running
    // transcription keeps the name it started with as well as its engine.
    EXPECT_EQ(usage.queuedEvents()[0].model, "whisper-small");
}

TEST_F(WhisperEngineTest, CancelledCallerStopsWaitingWhileTheWorkEnds)
{
    installSmallModel();
    load();
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, engine.transcribe(std::vector<float>(16000, 0.0f)));
    executor.runUntilIdle();
    // The pool has not run yet, so the engine work is still queued when the caller is cancelled.
    // Running only the executor is enough to end the wait with CancellationError; the work itself
    // runs later, when the pool is drained, and leaves no usage event because nobody received its
    // result.
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_THROW(handle.get(), platform::CancellationError);
    EXPECT_NO_THROW(pool.runUntilIdle()) << "the engine work still owns its samples";
    EXPECT_TRUE(usage.queuedEvents().empty());
    EXPECT_TRUE(engine.isLoaded());
}

TEST_F(WhisperEngineTest, FailedLoadLeavesTheAdapterUnloaded)
{
    installSmallModel();
    load();
    ASSERT_TRUE(engine.isLoaded());

    const platform::TemporaryDirectory empty("adapter-empty-variant");
    // A failed load does not fall back to the engine loaded before it: that one is gone as well,
    // and transcribing is refused until another load succeeds.
    EXPECT_ANY_THROW(awaitWithPool(pool, engine.loadModelFromPath(empty.path())));
    EXPECT_FALSE(engine.isLoaded());
    // Unlike unload, a failed load leaves the old name in place. isLoaded, not modelName, tells
    // whether the adapter can transcribe.
    EXPECT_EQ(engine.modelName(), "small");
    EXPECT_THROW(awaitWithPool(pool, engine.transcribe(std::vector<float>(16000, 0.0f))), WhisperError);

    const platform::ConsoleCapture console;
    awaitWithPool(pool, engine.loadModelFromPath(WhisperModelFolder::variantFolder("small", dataRoot.path())));
    EXPECT_TRUE(engine.isLoaded());
    // A load by path reports "openai_whisper-small", where a load by name reports the plain
    // "small". Code that compares model names has to expect both forms.
    EXPECT_EQ(engine.modelName(), "openai_whisper-small");
    EXPECT_TRUE(console.contains("[WhisperEngine] Quillon loaded from path: "));
}

// The public checkpoint on a loopback hub: the adapter fetches it, converts it into the variant
// folder, loads and transcribes; a later start needs no network.
TEST_F(WhisperEngineTest, DownloadsAndConvertsThePublicCheckpointThenStartsOffline)
{
    // Held by pointer so that the hub can be shut down half-way through the test. What is still
    // needed from the checkpoint, the size of its weights, is read before that.
    auto hub = std::make_unique<platform::HttpTestServer>();
    const quillon::testing::CheckpointHub checkpoint(*hub, "small");
    {
        // The inner scope destroys this engine before the offline one is made, so the second start
        // can take nothing from it but the files on disk.
        WhisperEngine downloading(usage, pool, hub->baseURL());
        const platform::ConsoleCapture console;
        std::vector<std::optional<double>> fractions;
        int preparing = 0;
        awaitWithPool(pool, downloading.loadModel(
                                "small", [&](std::optional<double> fraction) { fractions.push_back(fraction); },
                                [&] {
                                    EXPECT_FALSE(fractions.empty()) << "preparing comes after the download";
                                    ++preparing;
                                }));

        // At least three reports: one without a fraction, one or more with a fraction, and a last
        // one of 1.0. The size must be asserted first because the sort check starts at the second
        // element. An empty optional orders below every number, so {none, 0.4, none, 1.0} would
        // fail that check just as a falling fraction would.
        ASSERT_GE(fractions.size(), 3u);
        EXPECT_EQ(fractions.front(), std::nullopt);
        EXPECT_TRUE(std::is_sorted(fractions.begin() + 1, fractions.end())) << "one bar that never goes back";
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_EQ(preparing, 1);
        EXPECT_TRUE(downloading.isLoaded());
        EXPECT_TRUE(WhisperEngine::isModelCached("small"));
        EXPECT_TRUE(console.contains("[WhisperEngine] Quillon 'small' loaded: "));
        EXPECT_FALSE(console.contains("(from disk, no network)"));

        const auto speech = WhisperEngine::loadWAVSamples(speechClip);
        ASSERT_TRUE(speech) << speechClip;
        const auto result = awaitWithPool(pool, downloading.transcribe(*speech));
        EXPECT_FALSE(result.language.empty());
        EXPECT_EQ(usage.queuedEvents().size(), 1u);
    }
    const auto downloadBase = WhisperModelFolder::downloadBase(dataRoot.path());
    EXPECT_FALSE(fs::exists(downloadBase / "models/openai/whisper-small")) << "the converted checkpoint is deleted";
    const auto size = WhisperEngine::cachedModelSizeBytes("small");
    ASSERT_TRUE(size);
    // Half-precision weights: the folder is smaller than the single-precision checkpoint.
    EXPECT_LT(*size, static_cast<std::int64_t>(checkpoint.files().at("model.safetensors").size()));

    hub.reset();
    // Nothing is expected to answer at this address, so a load that asked the hub for anything
    // would fail instead of passing unnoticed.
    WhisperEngine offline(usage, pool, "http://127.0.0.1:9");
    const platform::ConsoleCapture console;
    int progressCalls = 0;
    awaitWithPool(pool, offline.loadModel("small", [&](std::optional<double>) { ++progressCalls; }));
    EXPECT_TRUE(offline.isLoaded());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(console.contains("[WhisperEngine] Quillon 'small' loaded (from disk, no network): "));
}

// While the checkpoint's weights wait on the hub mid-body, the blocking pool's only worker takes
// other work: the download waits on the transfer thread, and only file work and the conversion
// take the pool.
TEST_F(WhisperEngineTest, TheCheckpointDownloadHoldsNoThreadOfTheBlockingPoolWhileItWaits)
{
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto weights = checkpoint.files().at("model.safetensors");
    // The route's handler runs on the server's side, and the hub, declared first, is destroyed
    // after these locals. Capturing shared pointers by value keeps the gate, the promise and the
    // flag alive for as long as the handler exists.
    auto rest = std::make_shared<platform::HttpTestServer::Gate>();
    auto requested = std::make_shared<std::promise<void>>();
    auto firstRequest = std::make_shared<std::once_flag>();
    // Takes over the route for the weights alone; the checkpoint's other files are served as
    // before. The answer still honours a Range header, then stops half-way through the body until
    // the gate opens.
    hub.route("GET", "/" + checkpoint.repo() + "/resolve/main/model.safetensors",
              [weights, rest, requested, firstRequest](const platform::HttpTestServer::RecordedRequest& request) {
                  auto response = platform::HttpTestServer::rangeResponse(request, weights);
                  response.pauseAfterBytes = weights.size() / 2;
                  response.resumeGate = rest;
                  // A promise may be set only once and throws the second time, so a repeated
                  // request must not reach set_value again.
                  std::call_once(*firstRequest, [&] { requested->set_value(); });
                  return response;
              });
    // With a single worker, one blocked job is enough to stop everything posted after it. That
    // makes the small probe job below a reliable sign of whether the download occupies the pool.
    platform::ThreadPool oneWorker(1);
    platform::ManualExecutor main;
    WhisperEngine downloading(usage, oneWorker, hub.baseURL());
    const auto handle = platform::spawn(main, downloading.loadModel("small", [](std::optional<double>) {}));
    // The load's own steps run on this thread, which leaves the test thread free to wait and to
    // post the probe. It ends when the load is done, so it is joined before the handle's result is
    // read.
    std::jthread driving([&] { main.runUntil([&] { return handle.isDone(); }); });

    ASSERT_EQ(requested->get_future().wait_for(30s), std::future_status::ready) << "the weights were never asked for";
    auto ran = std::make_shared<std::promise<void>>();
    oneWorker.post([ran] { ran->set_value(); });
    // The outcome is stored first and checked only after the gate is open. Whether or not the
    // probe ran, the download can then go on and the driving thread can finish.
    const bool poolFree = ran->get_future().wait_for(30s) == std::future_status::ready;
    rest->open();
    EXPECT_TRUE(poolFree) << "the pool's worker waited on the transfer";

    driving.join();
    EXPECT_NO_THROW(handle.get());
    EXPECT_TRUE(downloading.isLoaded());
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), 1u) << "one transfer, paused and resumed";
}

TEST_F(WhisperEngineTest, ACutDownloadLeavesNothingCachedAndTheNextLoadResumesIt)
{
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto weights = checkpoint.files().at("model.safetensors");
    const auto cut = weights.size() / 2;
    // The hub stops after half of the body. With weights of 1000 bytes the cut is 500: bytes 0 to
    // 499 arrive, and the later request must start at byte 500.
    checkpoint.serveFile("model.safetensors", weights, cut);
    WhisperEngine downloading(usage, pool, hub.baseURL());
    const auto noProgress = [](std::optional<double>) {};

    EXPECT_ANY_THROW(awaitWithPool(pool, downloading.loadModel("small", noProgress)));
    EXPECT_FALSE(downloading.isLoaded());
    EXPECT_FALSE(WhisperEngine::isModelCached("small"));
    EXPECT_FALSE(fs::exists(WhisperModelFolder::variantFolder("small", dataRoot.path())));

    // The same engine object is used again, so a failed download must leave it fit for another
    // load.
    checkpoint.serveFile("model.safetensors", weights);
    awaitWithPool(pool, downloading.loadModel("small", noProgress));
    EXPECT_TRUE(downloading.isLoaded());
    const auto requests = checkpoint.requestsFor("model.safetensors");
    ASSERT_EQ(requests.size(), 2u);
    // The first request asks for the whole file. The second is open-ended from the first missing
    // byte, which proves that the bytes already received were kept and not fetched twice.
    EXPECT_FALSE(requests[0].headers.contains("Range"));
    EXPECT_EQ(requests[1].headers.value("Range"), "bytes=" + std::to_string(cut) + "-");
}

TEST_F(WhisperEngineTest, ACorruptedCheckpointFileIsRefusedAndNothingIsCached)
{
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    auto corrupted = checkpoint.files().at("model.safetensors");
    // XOR with a value other than zero changes the byte whatever it held, so the file is sure to
    // differ from the published one.
    corrupted[corrupted.size() / 2] ^= 0x5A; // same size, other bytes: only the hash tells
    checkpoint.serveFile("model.safetensors", corrupted);
    WhisperEngine downloading(usage, pool, hub.baseURL());

    try {
        awaitWithPool(pool, downloading.loadModel("small", [](std::optional<double>) {}));
        FAIL() << "a corrupted checkpoint was accepted";
    } catch (const platform::HubError& error) {
        EXPECT_EQ(error.errorCase(), platform::HubError::Case::downloadMismatch) << error.what();
    }
    EXPECT_FALSE(downloading.isLoaded());
    EXPECT_FALSE(WhisperEngine::isModelCached("small"));
    EXPECT_FALSE(fs::exists(WhisperModelFolder::variantFolder("small", dataRoot.path())));
    const auto checkpointFolder = WhisperModelFolder::downloadBase(dataRoot.path()) / "models/openai/whisper-small";
    // The refused file does not stay in the checkpoint folder, where a later load could take it
    // for a finished download.
    EXPECT_FALSE(fs::exists(checkpointFolder / "model.safetensors"));
}

// What damage leaves of an installed model: the start-up check or, where the lengths hold, the
// failed load finds it; the folder then reads as damaged, and the next load converts the model
// again from the hub.
TEST_F(WhisperEngineTest, ADamagedModelReadsAsDamagedAndTheNextLoadConvertsItAgain)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    // Same length, no longer JSON.
    const auto breakTheOpeningBrace = [](const fs::path& file) {
        auto bytes = testsupport::readFile(file);
        bytes.front() = '[';
        testsupport::writeFile(file, bytes);
    };
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> damage;
        bool loadFindsIt; // the lengths hold: only the load, and then the digest, tell
        const char* why;
    };
    // The first three cases change or remove a length, so the start-up check alone rejects the
    // folder. The last one swaps a single byte, the opening brace for a bracket: the length still
    // matches, and only parsing the tokenizer brings it to light.
    const Case cases[] = {
        {"tokenizer.json", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, false,
         "a tokenizer cut short"},
        {"tokenizer.json", [](const fs::path& file) { testsupport::writeFile(file, "{}"); }, false,
         "a tokenizer replaced by an empty object"},
        {"tokenizer_config.json", [](const fs::path& file) { fs::remove(file); }, false, "no tokenizer configuration"},
        {"tokenizer.json", breakTheOpeningBrace, true, "a tokenizer of its own length that no longer parses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto folder = installSmallModel();
        c.damage(folder / c.file);
        // Where the lengths hold, the folder still counts as cached at this point, so the expected
        // answer is loadFindsIt itself.
        EXPECT_EQ(WhisperEngine::isModelCached("small"), c.loadFindsIt);
        if (c.loadFindsIt) {
            // This engine cannot reach a hub, so it cannot repair anything. Its failed load has to
            // remove the bad file, and that removal is what turns the folder from cached to
            // damaged for the checks below.
            WhisperEngine offline(usage, pool, "http://127.0.0.1:9");
            EXPECT_ANY_THROW(awaitWithPool(pool, offline.loadModel("small")));
            EXPECT_FALSE(fs::exists(folder / c.file)) << "the damaged file is removed";
        }
        EXPECT_FALSE(WhisperEngine::isModelCached("small"));
        EXPECT_TRUE(WhisperEngine::isModelDamaged("small"));

        WhisperEngine repairing(usage, pool, hub.baseURL());
        awaitWithPool(pool, repairing.loadModel("small", [](std::optional<double>) {}));
        EXPECT_TRUE(repairing.isLoaded());
        EXPECT_TRUE(WhisperEngine::isModelCached("small"));
        EXPECT_FALSE(WhisperEngine::isModelDamaged("small"));
        // The repaired file equals the one on the hub byte for byte, which also shows that the
        // conversion carries the tokenizer files over unchanged.
        EXPECT_EQ(testsupport::readFile(folder / c.file), checkpoint.files().at(c.file));
        // The next round installs a fresh copy, and that copy would throw on the files left here.
        fs::remove_all(folder);
    }
}

// Damage that keeps every length passes the start-up check and loads; the digests, read after the
// load, find it: the engine is dropped and the damaged files removed, so the model reads as
// damaged. A folder without its manifest cannot be held to anything and is damaged from the start.
TEST_F(WhisperEngineTest, DamageThatKeepsTheLengthsIsFoundByTheDigestsAfterTheLoad)
{
    // Builds a damage function that zeroes a range and keeps the file's length; without a count it
    // runs to the end. zeroes(8192, 4096) clears bytes 8192 to 12287. The values are captured by
    // copy because the returned function outlives this call. A failed ASSERT inside it leaves only
    // that function, not the test.
    const auto zeroes = [](std::uintmax_t offset, std::optional<std::uintmax_t> count) {
        return [offset, count](const fs::path& file) {
            auto bytes = testsupport::readFile(file);
            const auto end = count ? offset + *count : bytes.size();
            ASSERT_LE(end, bytes.size());
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
            testsupport::writeFile(file, bytes);
        };
    };
    // Both strings must have the same length, or the start-up check would find the change before
    // the digests could. Turning 1024 into 1099 alters the last two digits and leaves valid JSON.
    const auto replaceOnce = [](std::string from, std::string to) {
        return [from, to](const fs::path& file) {
            auto text = testsupport::readFile(file);
            const auto at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            ASSERT_EQ(from.size(), to.size());
            text.replace(at, from.size(), to);
            testsupport::writeFile(file, text);
        };
    };
    const auto nothing = [](const fs::path&) {};
    struct Damage {
        const char* file;
        std::function<void(const fs::path&)> apply;
    };
    // loads is the state before the digests are read and whole the state after. A case with loads
    // true and whole false is the one this test is about: accepted at first, then found out.
    struct Case {
        std::vector<Damage> damage;
        bool loads; // the start-up check passes and the load succeeds
        bool whole;
        const char* why;
    };
    // The cases keep plain character pointers, so this string must live as long as they do;
    // c_str() on a temporary would leave them dangling.
    const auto manifest = std::string(platform::WhisperVariantManifest::fileName);
    const Case cases[] = {
        {{{"AudioEncoder.mlmodelc/weights.bin", nothing}}, true, true, "an untouched folder keeps its engine"},
        {{{"AudioEncoder.mlmodelc/weights.bin", zeroes(8192, 4096)}}, true, false,
         "4 KiB of the encoder's weights zeroed, as a lost disk block leaves them"},
        {{{"TextDecoder.mlmodelc/weights.bin", zeroes(0, std::nullopt)}}, true, false,
         "all of the decoder's weights zeroed at their length"},
        {{{"tokenizer_config.json", replaceOnce("\"model_max_length\": 1024", "\"model_max_length\": 1099")}}, true,
         false, "two bytes of the tokenizer configuration changed; it still parses"},
        {{{manifest.c_str(), [](const fs::path& file) { fs::remove(file); }},
          {"TextDecoder.mlmodelc/weights.bin", zeroes(0, std::nullopt)}},
         false, false, "no manifest and zeroed weights: nothing tells them whole, so the folder is damaged"},
        {{{manifest.c_str(), [](const fs::path& file) { fs::remove(file); }}}, false, false,
         "no manifest alone: an earlier version's folder cannot be told whole either"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto folder = installSmallModel();
        for (const auto& damage : c.damage) damage.apply(folder / damage.file);
        EXPECT_EQ(WhisperEngine::isModelCached("small"), c.loads);

        WhisperEngine offline(usage, pool, "http://127.0.0.1:9");
        if (c.loads) {
            const platform::ConsoleCapture console;
            awaitWithPool(pool, offline.loadModel("small", [](std::optional<double>) {}));
            ASSERT_TRUE(offline.isLoaded()) << "the load does not read the digests";
            EXPECT_EQ(awaitWithPool(pool, offline.verifyModelFiles()), c.whole);
            EXPECT_EQ(console.contains("[WhisperEngine] The model folder is damaged: " + folder.string()), !c.whole);
            // Each file a case damaged must be gone afterwards, while the untouched file of the
            // first case must still be there. The removal is what makes the next start see the
            // folder as damaged.
            for (const auto& damage : c.damage) EXPECT_EQ(fs::exists(folder / damage.file), c.whole) << damage.file;
        } else {
            EXPECT_ANY_THROW(awaitWithPool(pool, offline.loadModel("small", [](std::optional<double>) {})))
                << "a damaged folder is fetched again, and the hub does not answer";
        }
        EXPECT_EQ(offline.isLoaded(), c.whole);
        EXPECT_EQ(WhisperEngine::isModelCached("small"), c.whole);
        EXPECT_EQ(WhisperEngine::isModelDamaged("small"), !c.whole);
        // After the one reading that belongs to a load, or with no load at all, the answer is true
        // even when the folder is damaged. True therefore means that nothing new was found, not
        // that the files are whole.
        EXPECT_TRUE(awaitWithPool(pool, offline.verifyModelFiles())) << "read once per load";
        fs::remove_all(folder);
    }
}

// Threads share one adapter: transcriptions keep their engine while another thread unloads it and
// a third reads the state.
TEST_F(WhisperEngineTest, TranscriptionsUnloadAndReadersOnSeveralThreads)
{
    installSmallModel();
    platform::ThreadPool blocking(2);
    WhisperEngine shared(usage, blocking);
    // Drives one transcription to its end on the calling thread, with an executor of its own, so
    // the threads share nothing but the engine and its pool. The handle is returned once done; the
    // caller's get() then gives the result or rethrows the error.
    const auto run = [](platform::Task<TranscriptionResult> task) {
        platform::ManualExecutor executor;
        const auto handle = platform::spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        return handle;
    };
    {
        platform::ManualExecutor executor;
        const auto handle = platform::spawn(executor, shared.loadModel("small"));
        executor.runUntil([&] { return handle.isDone(); });
        handle.get();
    }
    std::atomic<int> transcribed = 0;
    std::atomic<int> notLoaded = 0;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            // Either outcome is right, depending on whether the call gets its engine before the
            // unload. Only WhisperError is caught: any other exception would leave the thread
            // function and terminate the process.
            threads.emplace_back([&] {
                try {
                    run(shared.transcribe(std::vector<float>(8000, 0.0f))).get();
                    ++transcribed;
                } catch (const WhisperError&) {
                    ++notLoaded;
                }
            });
        }
        threads.emplace_back([&] { shared.unload(); });
        threads.emplace_back([&] {
            // These are two separate calls, so the unload may fall between them and the name may
            // come back empty. Nothing is checked here; the loop only keeps readers busy while the
            // state changes.
            for (int i = 0; i < 200; ++i) static_cast<void>(shared.isLoaded() ? shared.modelName().size() : 0);
        });
    }
    // The threads were joined when the vector left its scope, so both counters are final. Every
    // call is counted once, and only the successful ones leave a usage event: one transcribed and
    // one refused gives one event.
    EXPECT_EQ(transcribed + notLoaded, 2);
    EXPECT_EQ(usage.queuedEvents().size(), static_cast<std::size_t>(transcribed.load()));
    EXPECT_FALSE(shared.isLoaded());
}

// Warm-up waits on the task's clock: the manual clock moves it, the manual pool holds the
// transcription back for as long as the test wants.
TEST_F(WhisperEngineTest, WarmupTimesOutWhileTheTranscriptionIsHeldBack)
{
    installSmallModel();
    load();
    const platform::ConsoleCapture console;
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    const auto warmup = platform::spawn(executor, engine.warmup(speechClip, 2.0), clock);
    executor.runUntilIdle();
    // Four steps of 500 ms make up the 2 second limit. The pool is not driven meanwhile, so the
    // transcription cannot finish first and the time-out is the only way for warm-up to end.
    for (int step = 0; step < 4 && !warmup.isDone(); ++step) clock.advance(500ms);
    executor.runUntilIdle();
    ASSERT_TRUE(warmup.isDone());
    EXPECT_FALSE(warmup.get());
    EXPECT_TRUE(console.contains("[WhisperEngine] Warmup using bundled WAV ("));
    EXPECT_TRUE(console.contains("[WhisperEngine] Warmup timeout (2s) \u2014 will finish in background"));
    EXPECT_TRUE(usage.queuedEvents().empty());

    // Giving up on the wait does not cancel the transcription. Once the pool is driven it runs to
    // its end and queues its event; the loop stops when neither executor has anything left.
    while (pool.runUntilIdle() + executor.runUntilIdle() > 0) {
    }
    EXPECT_EQ(usage.queuedEvents().size(), 1u) << "the warm-up transcription finished in the background";
}

TEST_F(WhisperEngineTest, CancelledWarmupSaysSoAndLeavesTheTranscriptionRunning)
{
    installSmallModel();
    load();
    const platform::ConsoleCapture console;
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    const auto warmup = platform::spawn(executor, engine.warmup(speechClip, 10.0), clock);
    executor.runUntilIdle();
    // The clock never moves in this test, so the 10 second limit cannot be what ends the wait.
    // Cancelling warm-up gives false as its result, whereas a cancelled transcribe call throws
    // CancellationError.
    warmup.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(warmup.isDone());
    EXPECT_FALSE(warmup.get());
    EXPECT_TRUE(console.contains("[WhisperEngine] Warmup cancelled \u2014 will finish in background"));
    EXPECT_FALSE(console.contains("[WhisperEngine] Warmup timeout"));

    while (pool.runUntilIdle() + executor.runUntilIdle() > 0) {
    }
    EXPECT_EQ(usage.queuedEvents().size(), 1u) << "the warm-up transcription finished in the background";
}

TEST_F(WhisperEngineTest, WarmupWithoutAFileUsesSilenceAndReportsDone)
{
    const platform::ConsoleCapture console;
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    const auto warmup = platform::spawn(executor, engine.warmup(std::nullopt, 10.0), clock);
    executor.runUntilIdle(); // no engine: the transcription fails at once, which warm-up ignores
    // Half a second, well inside the 10 second limit, is enough for warm-up to notice that the
    // transcription has ended.
    clock.advance(500ms);
    executor.runUntilIdle();
    ASSERT_TRUE(warmup.isDone());
    // True says only that the transcription ended in time, not that it worked: here no model was
    // loaded at all.
    EXPECT_TRUE(warmup.get());
    // Comparing the complete list of lines also proves that no time-out, cancellation or error was
    // printed.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"[WhisperEngine] Warmup using 3s silence (no WAV found)",
                                                         "[WhisperEngine] Warmup done"}));
}

// Damage that keeps the lengths loads: the first transcription waits for the digests, read beside
// the load, and is refused when they show the folder damaged, so no dictation is transcribed with
// damaged weights.
TEST_F(WhisperEngineTest, TheFirstTranscriptionWaitsForTheDigestsOfAModelFromDisk)
{
    const auto folder = installSmallModel();
    const auto weights = folder / "TextDecoder.mlmodelc" / "weights.bin";
    // Zeroes of exactly the old size: the start-up check compares lengths and so has nothing to
    // object to.
    testsupport::writeFile(weights, std::string(fs::file_size(weights), '\0'));
    ASSERT_TRUE(WhisperEngine::isModelCached("small")) << "the lengths pass";
    load();
    ASSERT_TRUE(engine.isLoaded());
    try {
        awaitWithPool(pool, engine.transcribe(std::vector<float>(16000, 0.0f)));
        FAIL() << "transcribed with damaged weights";
    } catch (const WhisperError& error) {
        // The caller gets the same error as with no model loaded, so a single handler covers both.
        EXPECT_EQ(error.errorCase(), WhisperError::Case::modelNotLoaded);
    }
    EXPECT_TRUE(usage.queuedEvents().empty());
    EXPECT_FALSE(engine.isLoaded()) << "the damaged model's engine is dropped";
    EXPECT_FALSE(fs::exists(weights)) << "the damaged file is removed, so the next load makes the model again";
}

// A damaged folder found while another process holds the model's lock (it may be installing the
// model, writing the very files that differ) is left as it is: the load waits for the lock, then
// holds it from its look at the folder to the end of the digests' reading, which removes the damaged
// weights, and lets it go after.
TEST_F(WhisperEngineTest, NothingIsRemovedBeforeTheModelsLockIsHeld)
{
    const auto folder = installSmallModel();
    // Weights of their full length not yet written, as an install may leave them part way.
    const auto weights = folder / "TextDecoder.mlmodelc" / "weights.bin";
    const std::string unwritten(fs::file_size(weights), '\0');
    testsupport::writeFile(weights, unwritten);
    // The path is worked out by the converter's own function, so the test competes for the very
    // lock the load takes.
    const auto lockFile = platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string());
    // The lock taken by this probe is a temporary and is released at the end of the expression, so
    // asking whether it is free never keeps it from the load.
    const auto isFree = [&] { return platform::FileLock::tryTake(lockFile).has_value(); };
    auto installing = platform::FileLock::tryTake(lockFile);
    ASSERT_TRUE(installing);

    // The load's own steps run apart from its blocking work, so that the test can look between them.
    platform::ManualExecutor steps;
    platform::ManualClock clock;
    // Runs the load's own steps first and the pool only when no step is ready, until both are
    // empty. What is left is waiting for the clock.
    const auto settle = [&] {
        while (steps.runOne() || pool.runOne()) {
        }
    };
    const auto loading = platform::spawn(steps, engine.loadModel("small", [](std::optional<double>) {}), clock);
    // Three retry intervals pass with the lock held elsewhere, so the load gets several chances to
    // go ahead wrongly before the checks below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        settle();
        clock.advance(platform::FileLock::retryInterval);
    }
    settle();
    ASSERT_FALSE(loading.isDone()) << "loaded while another process held the lock";
    // Compared inside EXPECT_TRUE, so a failure prints the message and not the whole weights file.
    EXPECT_TRUE(testsupport::readFile(weights) == unwritten) << "removed while another process held the lock";

    installing.reset();
    // The load sleeps between attempts and does not notice the release by itself; the clock has to
    // reach its next try.
    clock.advance(platform::FileLock::retryInterval);
    // One step at a time: once the load has taken the lock, nobody else gets it before the removal.
    bool taken = false;
    // The lock is probed after every single step, including the one that removes the weights.
    // Free, free, held, held, removed while held passes; held followed by free while the weights
    // are still there fails. The loop also ends when nothing is left to run, and the checks after
    // it then report the weights that stayed.
    while (fs::exists(weights) && (steps.runOne() || pool.runOne())) {
        const bool free = isFree();
        EXPECT_FALSE(taken && free) << "the lock was let go before the digests were read";
        taken = taken || !free;
    }
    settle();
    ASSERT_TRUE(loading.isDone());
    // The load itself succeeds and throws nothing, because the damage is found by the digests and
    // not by loading.
    loading.get();
    // Without this, a load that never took the lock would slip through the loop, since the check
    // there needs the lock to have been seen held once.
    EXPECT_TRUE(taken);
    EXPECT_FALSE(fs::exists(weights)) << "the damaged weights stay";
    // The reading is already over, yet its verdict is kept for the first caller who asks, who
    // learns here that the folder was damaged.
    EXPECT_FALSE(awaitWithPool(pool, engine.verifyModelFiles()));
    EXPECT_TRUE(isFree()) << "the lock is kept after the load and the reading";
}

} // namespace
} // namespace tarnwell
