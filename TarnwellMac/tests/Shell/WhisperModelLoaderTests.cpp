#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

bool settled(const DictationManager& dictation)
{
    const auto kind = dictation.localModelStatus.get().kind;
    return kind == LocalModelStatus::Case::ready || kind == LocalModelStatus::Case::failed;
}

// With consent given, start-up downloads the model from the hub, converts it and hands the engine
// to dictation, publishing the stages on the way.
TEST(WhisperModelLoaderTest, GrantedConsentDownloadsAndAttachesTheModel)
{
    platform::ThreadPool pool(2);
    ShellFixture f;
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    WhisperModelLoader loader(f.root.path() / "data", hub.baseURL(), f.usage, pool);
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

TEST(WhisperModelLoaderTest, HubWithoutTheModelPublishesTheDownloadMessage)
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

    const std::string message(SpeechModelStartup::downloadFailureMessage);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::downloadFailed(message));
    EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
    EXPECT_EQ(trace.count("[App] Dictation engine error: "), 1);
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "granted");
}

// A model folder damaged after its install (here its tokenizer replaced by an empty object, which
// still parses) is reported as damaged at the next start, not loaded; Retry converts it again.
TEST(WhisperModelLoaderTest, ADamagedModelIsReportedAsDamagedAndRetryConvertsItAgain)
{
    platform::ThreadPool pool(2);
    ShellFixture f;
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    WhisperModelLoader loader(f.root.path() / "data", hub.baseURL(), f.usage, pool);
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, loader};
    SpeechModelStartup::installCallbacks(context, dictation);
    dictation->startModelDownload();
    f.settleUntil([&] { return settled(*dictation); });
    ASSERT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());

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

} // namespace
} // namespace tarnwell::test
