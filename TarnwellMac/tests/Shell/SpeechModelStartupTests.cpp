#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

TEST(SpeechModelStartupTest, ConsentAndCacheDecideWhatStartUpDoes)
{
    struct Case {
        const char* why;
        std::optional<std::string> consent;
        bool cached;
        SpeechModelStartup::Decision decision;
    };
    using enum SpeechModelStartup::Decision;
    const Case cases[] = {
        {"never asked, nothing on disk: offer", std::nullopt, false, offerDownload},
        {"an unknown answer counts as never asked", "maybe", false, offerDownload},
        {"granted: load with download", "granted", false, load},
        {"declined: only the log line", "declined", false, declinedSkip},
        {"on disk, never asked: load without an offer", std::nullopt, true, load},
        {"on disk, declined: load", "declined", true, load},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        if (c.consent) {
            f.defaults.set(SpeechModelStartup::consentKey, *c.consent);
        }
        f.modelLoader.cached = c.cached;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);

        EXPECT_EQ(SpeechModelStartup::decideAtStartup(context, dictation), c.decision);
        f.advance(5s);

        EXPECT_EQ(f.modelLoader.loads, c.decision == load ? 1 : 0);
        EXPECT_EQ(trace.count("[App] Speech model download previously declined — skipping (Settings can start it "
                              "later)"),
                  c.decision == declinedSkip ? 1 : 0);
        EXPECT_EQ(dictation->modelStatusState.get() == ModelStatusState::downloadConsent(),
                  c.decision == offerDownload);
        EXPECT_EQ(dictation->localModelStatus.get() == LocalModelStatus::ready(), c.decision == load);
        EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), c.consent);
    }
}

TEST(SpeechModelStartupTest, PanelAnswersStoreTheConsent)
{
    ShellFixture f;
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
    SpeechModelStartup::installCallbacks(context, dictation);
    SpeechModelStartup::decideAtStartup(context, dictation);

    dictation->declineModelDownload();
    f.advance(5s);
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "declined");
    EXPECT_EQ(f.modelLoader.loads, 0);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::notInstalled());

    // Download from the settings screen later.
    dictation->startModelDownload();
    f.advance(5s);
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "granted");
    EXPECT_EQ(f.modelLoader.loads, 1);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
}

TEST(SpeechModelStartupTest, LoadPublishesEachStageOnTheMainExecutor)
{
    ShellFixture f;
    f.modelLoader.fractions = {std::nullopt, 0.25, 1.0};
    auto dictation = f.makeDictation();
    std::vector<LocalModelStatus> local;
    std::vector<ModelStatusState> panel;
    auto localSub = dictation->localModelStatus.subscribe([&](const LocalModelStatus& s) { local.push_back(s); });
    auto panelSub = dictation->modelStatusState.subscribe([&](const ModelStatusState& s) { panel.push_back(s); });
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};

    auto loading = platform::spawn(f.main, SpeechModelStartup::loadDictationEngine(context, dictation), f.clock);
    f.main.runOne();
    // The stages reported during the load wait for the main executor's next turns.
    EXPECT_TRUE(local.empty());
    f.advance(5s);
    EXPECT_TRUE(loading.isDone());

    const std::vector<LocalModelStatus> expectedLocal = {
        LocalModelStatus::downloading(std::nullopt), LocalModelStatus::downloading(0.25),
        LocalModelStatus::downloading(1.0), LocalModelStatus::preparing(), LocalModelStatus::ready()};
    EXPECT_EQ(local, expectedLocal);
    ASSERT_GE(panel.size(), 4u);
    EXPECT_EQ(panel[0], ModelStatusState::downloading(std::nullopt));
    EXPECT_EQ(panel[3], ModelStatusState::preparing());
}

TEST(SpeechModelStartupTest, FailedLoadPublishesTheMessageForWhereTheFilesAre)
{
    struct Case {
        const char* why;
        bool filesOnDisk;
        std::string message;
    };
    const Case cases[] = {
        {"download failed", false, std::string(SpeechModelStartup::downloadFailureMessage)},
        {"files on disk but broken", true, SpeechModelStartup::dictationLoadFailureCachedMessage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        f.modelLoader.failure = "hub answered 503";
        f.modelLoader.cachedAfterFailure = c.filesOnDisk;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);
        f.defaults.set(SpeechModelStartup::consentKey, "granted");
        SpeechModelStartup::decideAtStartup(context, dictation);
        f.advance(5s);

        EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::failed(c.message));
        EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::unavailable(c.message));
        EXPECT_EQ(trace.count("[App] Dictation engine error: hub answered 503"), 1);

        // Retry loads again and leaves the consent alone.
        f.modelLoader.failure.reset();
        dictation->retryModelLoadTapped();
        f.advance(5s);
        EXPECT_EQ(f.modelLoader.loads, 2);
        EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
        EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "granted");
    }
    EXPECT_TRUE(SpeechModelStartup::dictationLoadFailureCachedMessage().ends_with("restart Kestrane."));
}

} // namespace
} // namespace tarnwell::test
