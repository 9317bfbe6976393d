#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubError.hpp"
#include "TestSupport/Http2TestServer.hpp"
#include "TestSupport/SmallDisk.hpp"
#include "TestSupport/TestFiles.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

bool settled(const DictationManager& dictation)
{
    const auto kind = dictation.localModelStatus.get().kind;
    return kind == LocalModelStatus::Case::ready || kind == LocalModelStatus::Case::failed;
}

// A dictation on `loader` with start-up's callbacks installed, as at a start.
struct StartedDictation {
    StartedDictation(ShellFixture& fixture, WhisperModelLoader& loader)
        : f(fixture), dictation(f.makeDictation()), context{f.main, f.clock, f.defaults, loader}
    {
        SpeechModelStartup::installCallbacks(context, dictation);
    }

    // Runs until the model is ready or has failed and no load runs.
    void settle()
    {
        f.settleUntil([&] { return settled(*dictation) && !*context.loadRunning; });
    }
    // Starts the download as the consent button does, and settles.
    void download()
    {
        dictation->startModelDownload();
        settle();
    }

    ShellFixture& f;
    const std::shared_ptr<DictationManager> dictation;
    const SpeechModelStartup::Context context;
};

// The loader over a loopback hub that serves the model, installing on a small disk of its own that
// the data root names; skipReason() says why where the machine cannot make the disk.
struct LoaderOnASmallDisk {
    enum class Shortage {
        // Room for the download and the reserve, not for the model converted from it.
        roomForTheDownloadOnly,
        // Bytes to spare, every file entry (inode) used up.
        fileEntries,
    };

    explicit LoaderOnASmallDisk(Shortage shortage) : disk(diskFor(shortage, checkpoint))
    {
        if (shortage == Shortage::fileEntries && !skipReason()) disk.useUpFileEntries();
    }

    const std::optional<std::string>& skipReason() const { return disk.skipReason(); }

    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint{hub, "small"};
    testsupport::SmallDisk disk;
    platform::ThreadPool pool{2};
    ShellFixture f;
    const platform::Env::Override onTheDisk{{"TARNWELL_DATA_ROOT", disk.path().string()}};
    WhisperModelLoader loader{disk.path(), hub.baseURL(), f.usage, pool};

private:
    static testsupport::SmallDisk diskFor(Shortage shortage, const quillon::testing::CheckpointHub& checkpoint)
    {
        if (shortage == Shortage::fileEntries) return testsupport::SmallDisk(512'000'000, 256);
        std::uint64_t listed = 0;
        for (const auto& [name, contents] : checkpoint.files()) listed += contents.size();
        return testsupport::SmallDisk(platform::Paths::reservedFreeBytes + listed + 2'000'000);
    }
};

// The loader over a loopback hub that serves the model, and the pool it loads on.
class WhisperModelLoaderOverAHub : public ::testing::Test {
protected:
    // Installs the hub's model as a start with consent does; the dictation it served is gone after.
    void installModel()
    {
        StartedDictation installing(f, loader);
        installing.download();
        ASSERT_EQ(installing.dictation->localModelStatus.get(), LocalModelStatus::ready());
    }

    platform::ThreadPool pool{2};
    ShellFixture f;
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint{hub, "small"};
    WhisperModelLoader loader{f.root.path() / "data", hub.baseURL(), f.usage, pool};
};

// With consent given, start-up downloads the model from the hub, converts it and hands the engine
// to dictation, publishing the stages on the way.
TEST_F(WhisperModelLoaderOverAHub, GrantedConsentDownloadsAndAttachesTheModel)
{
    auto dictation = f.makeDictation();
    std::vector<LocalModelStatus::Case> stages;
    auto subscription =
        dictation->localModelStatus.subscribe([&](const LocalModelStatus& status) { stages.push_back(status.kind); });
    f.defaults.set(SpeechModelStartup::consentKey, "granted");
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, loader};

    ASSERT_EQ(SpeechModelStartup::decideAtStartup(context, dictation), SpeechModelStartup::Decision::load);
    f.settleUntil([&] { return settled(*dictation); });

    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
    EXPECT_TRUE(loader.isModelCached());
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.front(), LocalModelStatus::Case::downloading);
    EXPECT_EQ(stages[stages.size() - 2], LocalModelStatus::Case::preparing);
}

TEST(WhisperModelLoaderTest, HubWithoutTheModelSaysTheModelIsNotOnTheHub)
{
    platform::ThreadPool pool(2);
    ShellFixture f;
    platform::HttpTestServer hub; // answers 404 to everything
    WhisperModelLoader loader(f.root.path() / "data", hub.baseURL(), f.usage, pool);
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, loader};
    Trace trace;

    SpeechModelStartup::installCallbacks(context, dictation);
    dictation->startModelDownload();
    f.settleUntil([&] { return settled(*dictation); });

    const auto message = dictation->localModelStatus.get().message;
    EXPECT_TRUE(message.starts_with("Couldn't download the speech model: the model is not on the model hub."))
        << message;
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::downloadFailed(message));
    EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
    EXPECT_EQ(trace.count("[App] Dictation engine error: File not found: "), 1) << "the detail goes to the log";
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "granted");
}

// What a cut download left on disk does not stand in for a hub that gives no answer: the screens
// name why it gave none, in the user's words, and the log says it in detail.
TEST(WhisperModelLoaderTest, APartialDownloadDoesNotHideWhyTheHubGaveNoAnswer)
{
    platform::testing::Http2TestServer untrusted;
    if (untrusted.skipReason()) GTEST_SKIP() << *untrusted.skipReason();
    auto tlsEndpoint = untrusted.url("");
    tlsEndpoint.pop_back(); // the hub's address has no trailing slash
    const auto& files = quillon::testing::CheckpointHub::microCheckpoint();
    const struct {
        std::string endpoint;
        const char* says;
        const char* detail;
        const char* why;
    } cases[] = {
        {tlsEndpoint, "Couldn't download the speech model: the model hub's certificate is not trusted.",
         "server certificate untrusted", "a certificate no authority of the system vouches for"},
        {"http://127.0.0.1:1", "Couldn't download the speech model: the model hub does not answer.",
         "cannot connect to host", "a hub that does not listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        platform::ThreadPool pool(2);
        ShellFixture f;
        const auto data = f.root.path() / "data";
        const auto partial = WhisperModelFolder::downloadBase(data) / "models/openai/whisper-small";
        testsupport::writeFile(partial / "config.json", files.at("config.json"));
        testsupport::writeFile(partial / "model.safetensors.incomplete", files.at("model.safetensors").substr(0, 4096));
        WhisperModelLoader loader(data, c.endpoint, f.usage, pool);
        Trace trace;
        StartedDictation started(f, loader);
        started.download();
        const auto& dictation = started.dictation;

        const auto message = dictation->localModelStatus.get().message;
        EXPECT_TRUE(message.starts_with(c.says)) << message;
        EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
        const auto logged = trace.all();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.starts_with("[App] Dictation engine error: ") && line.find(c.detail) != std::string::npos;
        })) << "the detail goes to the log";
    }
}

// The download fits on the disk, the model converted from it does not: the screens say the disk is
// full and what to free; with that freed, Retry converts the checkpoint kept on disk without
// fetching it again.
TEST(WhisperModelLoaderTest, AFullDiskAtTheConversionSaysWhatToFreeAndRetryConvertsTheKeptCheckpoint)
{
    LoaderOnASmallDisk onDisk(LoaderOnASmallDisk::Shortage::roomForTheDownloadOnly);
    if (onDisk.skipReason()) GTEST_SKIP() << *onDisk.skipReason();
    StartedDictation started(onDisk.f, onDisk.loader);
    started.download();
    const auto& dictation = started.dictation;

    const auto message = dictation->localModelStatus.get().message;
    const std::string says = "Couldn't download the speech model: the disk is full.";
    ASSERT_TRUE(message.starts_with(says)) << message;
    const auto at = message.find("Free up ");
    ASSERT_NE(at, std::string::npos) << message;
    const auto megabytes = std::stoull(message.substr(at + std::string_view("Free up ").size()));
    EXPECT_EQ(onDisk.checkpoint.requestsFor("model.safetensors").size(), 1u);

    onDisk.disk.grow(megabytes * platform::HubError::megabyte);
    dictation->retryModelLoadTapped();
    started.settle();
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
    EXPECT_EQ(onDisk.checkpoint.requestsFor("model.safetensors").size(), 1u) << "fetched again";
}

// A model folder damaged after its install (here its tokenizer replaced by an empty object, which
// still parses) is reported as damaged at the next start, not loaded; Retry converts it again.
TEST_F(WhisperModelLoaderOverAHub, ADamagedModelIsReportedAsDamagedAndRetryConvertsItAgain)
{
    ASSERT_NO_FATAL_FAILURE(installModel());
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, loader};
    SpeechModelStartup::installCallbacks(context, dictation);

    const auto tokenizer = WhisperModelFolder::variantFolder("small", f.root.path() / "data") / "tokenizer.json";
    testsupport::writeFile(tokenizer, "{}");
    f.defaults.set(SpeechModelStartup::consentKey, "declined");
    EXPECT_FALSE(loader.isModelCached());
    EXPECT_TRUE(loader.isModelDamaged());
    EXPECT_EQ(SpeechModelStartup::decideAtStartup(context, dictation), SpeechModelStartup::Decision::reportDamaged);
    const std::string message(SpeechModelStartup::damagedModelMessage);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::damaged(message));
    EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));

    dictation->retryModelLoadTapped();
    ASSERT_TRUE(*context.loadRunning);
    f.settleUntil([&] { return !*context.loadRunning; });
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
    EXPECT_TRUE(loader.isModelCached());
    EXPECT_EQ(testsupport::readFile(tokenizer), checkpoint.files().at("tokenizer.json"));
}

// Weights zeroed at their length pass the start-up check and load: the digests, read after the
// engine is attached, find them. The engine is unloaded, the panel and the settings say the model
// is damaged, as after a failed load, and Retry converts it again.
TEST_F(WhisperModelLoaderOverAHub, WeightsZeroedAtTheirLengthAreFoundAfterTheLoadAndRetryConvertsThemAgain)
{
    ASSERT_NO_FATAL_FAILURE(installModel());
    const auto weights =
        WhisperModelFolder::variantFolder("small", f.root.path() / "data") / "TextDecoder.mlmodelc" / "weights.bin";
    const auto whole = testsupport::readFile(weights);
    auto zeroed = whole;
    std::fill(zeroed.begin() + 4096, zeroed.begin() + 8192, '\0');
    testsupport::writeFile(weights, zeroed);
    ASSERT_TRUE(loader.isModelCached()) << "the lengths hold";

    // The next start.
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, loader};
    SpeechModelStartup::installCallbacks(context, dictation);
    Trace trace;
    ASSERT_EQ(SpeechModelStartup::decideAtStartup(context, dictation), SpeechModelStartup::Decision::load);
    f.settleUntil([&] { return !*context.loadRunning; });
    const std::string message(SpeechModelStartup::damagedModelMessage);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::damaged(message));
    EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
    EXPECT_EQ(trace.count("[App] Dictation engine ready"), 1) << "loaded and attached before the digests were read";
    EXPECT_EQ(trace.count("[App] The speech model on disk is damaged — unloaded, waiting for Retry"), 1);
    EXPECT_FALSE(loader.isModelCached());
    EXPECT_TRUE(loader.isModelDamaged());

    dictation->retryModelLoadTapped();
    ASSERT_TRUE(*context.loadRunning);
    f.settleUntil([&] { return !*context.loadRunning; });
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
    EXPECT_EQ(testsupport::readFile(weights), whole);
}

// A checkpoint kept from a try whose conversion failed, damaged on disk since at the same length, is
// fetched again before it is converted: whether the damage is in the weights' tensor data (no parse
// notices it) or in their header (the conversion would refuse it), the first press installs the
// model, and Retry is never needed.
TEST_F(WhisperModelLoaderOverAHub, AKeptCheckpointDamagedOnDiskIsFetchedAgain)
{
    const auto& weights = checkpoint.files().at("model.safetensors");
    const struct {
        std::size_t at;
        const char* why;
    } cases[] = {
        {weights.size() - 100, "a byte of the last tensor's data"},
        {10, "a byte of the header the conversion reads first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto data = f.root.path() / "data";
        fs::remove_all(data);
        const auto kept = WhisperModelFolder::downloadBase(data) / "models" / checkpoint.repo();
        for (const auto& [name, contents] : checkpoint.files()) testsupport::writeFile(kept / name, contents);
        auto damaged = weights;
        damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x10);
        testsupport::writeFile(kept / "model.safetensors", damaged);
        const auto fetched = checkpoint.requestsFor("model.safetensors").size();

        StartedDictation started(f, loader);
        started.download();
        EXPECT_EQ(started.dictation->localModelStatus.get(), LocalModelStatus::ready());
        EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetched + 1);
    }
}

// A checkpoint the hub serves malformed is named so on the settings screen and the panel, not as a
// fault of the network; Retry, with the checkpoint kept, fetches it again once and names it again.
TEST(WhisperModelLoaderTest, ACheckpointTheHubServesMalformedIsNamedSo)
{
    platform::HttpTestServer hub;
    auto files = quillon::testing::CheckpointHub::microCheckpoint();
    files["model.safetensors"] = std::string(4096, 'x');
    const quillon::testing::CheckpointHub checkpoint{hub, "small", files};
    platform::ThreadPool pool(2);
    ShellFixture f;
    WhisperModelLoader loader(f.root.path() / "data", hub.baseURL(), f.usage, pool);
    StartedDictation started(f, loader);
    const auto& dictation = started.dictation;
    Trace trace;
    dictation->startModelDownload();
    for (const std::size_t fetches : {1u, 2u}) {
        SCOPED_TRACE(fetches == 1 ? "the first press" : "Retry, the checkpoint kept");
        started.settle();
        const auto message = dictation->localModelStatus.get().message;
        EXPECT_TRUE(message.starts_with("Couldn't download the speech model: the model hub served a malformed "
                                        "checkpoint. "))
            << message;
        EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
        EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetches);
        if (fetches == 1) dictation->retryModelLoadTapped();
    }
    EXPECT_EQ(trace.count("[App] Dictation engine error: File from the hub is malformed: The Whisper checkpoint is "
                          "malformed"),
              2)
        << "the detail goes to the log";
}

// A disk with bytes free but no file entry (inode) left is named so on the screens, with no
// megabytes to free; with files deleted, Retry installs the model.
TEST(WhisperModelLoaderTest, ADiskOutOfFileEntriesIsNamedSoAndRetryGoesThroughOnceFilesAreDeleted)
{
    LoaderOnASmallDisk onDisk(LoaderOnASmallDisk::Shortage::fileEntries);
    if (onDisk.skipReason()) GTEST_SKIP() << *onDisk.skipReason();
    StartedDictation started(onDisk.f, onDisk.loader);
    started.download();
    const auto& dictation = started.dictation;

    const auto message = dictation->localModelStatus.get().message;
    EXPECT_TRUE(message.starts_with("Couldn't download the speech model: the disk has no room for more files, though "
                                    "it has space free."))
        << message;
    EXPECT_NE(message.find("Delete files you don't need, then click Retry."), std::string::npos) << message;
    EXPECT_EQ(message.find("Free up"), std::string::npos) << message;
    EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));

    onDisk.disk.freeFileEntries();
    dictation->retryModelLoadTapped();
    started.settle();
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
}

// A kill after the swap leaves the whole earlier model in the hidden folder the conversion built
// in, and where folders cannot be swapped, in the one it moved aside: the next start removes them,
// and nothing else beside the model.
TEST(WhisperModelLoaderTest, WhatAKilledConversionLeftIsRemovedAtTheNextStart)
{
    platform::ThreadPool pool(2);
    ShellFixture f;
    WhisperModelLoader loader(f.root.path() / "data", "http://127.0.0.1:9", f.usage, pool);
    const auto models = WhisperModelFolder::variantFolder("small", f.root.path() / "data").parent_path();
    const auto modelFiles = [](const fs::path& folder) {
        testsupport::writeFile(folder / "TextDecoder.mlmodelc" / "weights.bin", std::string(1 << 20, 'w'));
        testsupport::writeFile(folder / "manifest.json", "{}");
    };
    struct Entry {
        const char* name;
        bool removed;
        const char* why;
    };
    const Entry entries[] = {
        {".openai_whisper-small.partial", true, "the earlier model, left where the conversion built"},
        {".openai_whisper-large-v3.partial.old", true, "an earlier model moved aside where folders cannot swap"},
        {".openai_whisper-tiny.en.partial", true, "any variant's"},
        {"openai_whisper-small", false, "the installed model"},
        {".openai_whisper-small.partial.kept", false, "not a name a conversion leaves"},
        {".openai_whisper-mine.partial", false, "not a variant there is"},
        {".cache", false, "the hub's own"},
    };
    for (const auto& entry : entries) modelFiles(models / entry.name);
    const auto elsewhere = f.root.path() / "elsewhere";
    modelFiles(elsewhere);
    fs::create_directory_symlink(elsewhere, models / ".openai_whisper-base.partial");
    f.defaults.set(SpeechModelStartup::consentKey, "declined");
    auto dictation = f.makeDictation();
    Trace trace;

    SpeechModelStartup::decideAtStartup({f.main, f.clock, f.defaults, loader}, dictation);

    for (const auto& entry : entries) {
        EXPECT_EQ(fs::exists(models / entry.name), !entry.removed) << entry.why;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(models / ".openai_whisper-base.partial"))) << "a link by that name";
    EXPECT_TRUE(fs::exists(elsewhere / "manifest.json")) << "what the link led to stays";
    EXPECT_EQ(trace.count("[WhisperEngine] Removed "), 4);
}

} // namespace
} // namespace tarnwell::test
