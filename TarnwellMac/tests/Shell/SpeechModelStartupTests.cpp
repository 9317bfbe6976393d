/*
 * Drives SpeechModelStartup through its decision at launch, the panel and settings presses, and
 * the load itself, against a scripted loader on manually run executors and a manual clock. The
 * tests build a context over the fixture's executor, clock, defaults and loader. Where presses or
 * a start-up decision matter, callbacks are installed on the dictation manager before the decision
 * is taken. Nothing moves until the fixture advances the clock, and then results are read from the
 * two published states, the stored consent, the loader's counters and the log trace. The settings
 * status and the panel state are checked side by side because one load feeds both.
 */
#include "Platform/Hub/HubError.hpp"
#include "TarnwellMac/App/ProgressThrottle.hpp"
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

TEST(SpeechModelStartupTest, ConsentAndCacheDecideWhatStartUpDoes)
{
    // One row is a state of the machine at launch and the decision it must lead to. The last field
    // defaults to false, so rows about an undamaged model leave it out.
    struct Case {
        const char* why;
        std::optional<std::string> consent;
        bool cached;
        SpeechModelStartup::Decision decision;
        bool damaged = false;
    };
    using enum SpeechModelStartup::Decision;
    const Case cases[] = {
        {"never asked, nothing on disk: offer", std::nullopt, false, offerDownload},
        {"an unknown answer counts as never asked", "maybe", false, offerDownload},
        {"granted: load with download", "granted", false, load},
        {"declined: only the log line", "declined", false, declinedSkip},
        {"on disk, never asked: load without an offer", std::nullopt, true, load},
        {"on disk, declined: load", "declined", true, load},
        {"damaged, never asked: said so, nothing fetched until Retry", std::nullopt, false, reportDamaged, true},
        {"damaged, declined: said so all the same", "declined", false, reportDamaged, true},
        {"damaged, granted: the load fetches it again", "granted", false, load, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new fixture for each row keeps a stored answer or a load count from one row out of the
        // next. The rows with no consent depend on this, since they set nothing and expect to read
        // nothing back.
        ShellFixture f;
        if (c.consent) {
            f.defaults.set(SpeechModelStartup::consentKey, *c.consent);
        }
        f.modelLoader.cached = c.cached;
        f.modelLoader.damaged = c.damaged;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);

        // The decision comes back from the call itself, while a load it starts makes progress once
        // the executors run. That is why the removal of leftovers is checked before the clock
        // moves: it has to be done by the time the call returns.
        EXPECT_EQ(SpeechModelStartup::decideAtStartup(context, dictation), c.decision);
        EXPECT_EQ(f.modelLoader.leftoverRemovals, 1) << "whatever is decided, before any load";
        // The scripted load waits one second before it prepares and one second after, so two of
        // these five seconds are enough for it to reach ready.
        f.advance(5s);

        EXPECT_EQ(f.modelLoader.loads, c.decision == load ? 1 : 0);
        EXPECT_EQ(trace.count("[App] Speech model download previously declined — skipping (Settings can start it "
                              "later)"),
                  c.decision == declinedSkip ? 1 : 0);
        // Comparing two truth values checks both directions at once: the offer shows for the rows
        // that decide on it and for no other row. The checks on the ready and damaged states below
        // work the same way.
        EXPECT_EQ(dictation->modelStatusState.get() == ModelStatusState::downloadConsent(),
                  c.decision == offerDownload);
        EXPECT_EQ(dictation->localModelStatus.get() == LocalModelStatus::ready(), c.decision == load);
        const std::string damaged(SpeechModelStartup::damagedModelMessage);
        EXPECT_EQ(dictation->localModelStatus.get() == LocalModelStatus::damaged(damaged), c.decision == reportDamaged);
        EXPECT_EQ(dictation->modelStatusState.get() == ModelStatusState::offlineUnavailable(damaged),
                  c.decision == reportDamaged);
        // Start-up must leave the stored answer as it found it, including the unknown "maybe" and
        // the absent value, which reads back as nullopt.
        EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), c.consent);
        // A damaged model without granted consent is loaded by Retry, and the answer still stays
        // as it was: "declined" remains "declined", and no answer remains no answer. Retry is
        // therefore not a way of granting consent for later launches.
        if (c.decision == reportDamaged) {
            dictation->retryModelLoadTapped();
            f.advance(5s);
            EXPECT_EQ(f.modelLoader.loads, 1) << "Retry loads, which fetches the model again";
            EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), c.consent);
        }
    }
}

TEST(SpeechModelStartupTest, PanelAnswersStoreTheConsent)
{
    ShellFixture f;
    auto dictation = f.makeDictation();
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
    SpeechModelStartup::installCallbacks(context, dictation);
    // With no stored answer and nothing on disk this decides on the offer, so no load is running
    // when the panel is answered.
    SpeechModelStartup::decideAtStartup(context, dictation);

    dictation->declineModelDownload();
    f.advance(5s);
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "declined");
    EXPECT_EQ(f.modelLoader.loads, 0);
    // Declining ends in the not-installed state and not in a failure, which leaves the settings
    // screen free to start the download later.
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::notInstalled());

    // Download from the settings screen later.
    dictation->startModelDownload();
    f.advance(5s);
    // Starting the download overwrites the earlier "declined", so the next launch would decide on
    // a load.
    EXPECT_EQ(f.defaults.string(SpeechModelStartup::consentKey), "granted");
    EXPECT_EQ(f.modelLoader.loads, 1);
    EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
}

// Two loads at once would race on one download and one conversion folder: a press while a load
// runs is ignored, and the next press after it ended loads again.
TEST(SpeechModelStartupTest, APressWhileALoadRunsStartsNoSecondLoad)
{
    // The presses are held as pointers to member functions, so one loop body can run each pair in
    // its order.
    struct Case {
        const char* why;
        void (DictationManager::*first)();
        void (DictationManager::*second)();
    };
    const Case cases[] = {
        {"Download pressed twice", &DictationManager::startModelDownload, &DictationManager::startModelDownload},
        {"Retry pressed during a download", &DictationManager::startModelDownload,
         &DictationManager::retryModelLoadTapped},
        {"Download pressed during a retried load", &DictationManager::retryModelLoadTapped,
         &DictationManager::startModelDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);
        // With no consent and no files this only makes the offer. The first press below is then
        // what starts the load, and a count of one can't come from start-up.
        SpeechModelStartup::decideAtStartup(context, dictation);

        ((*dictation).*c.first)();
        ((*dictation).*c.second)();
        // The two presses above come one after the other with no clock step between them, so the
        // second arrives before the first load can have finished.
        f.advance(5s);
        EXPECT_EQ(f.modelLoader.loads, 1);
        EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());

        // This shows that the mark of a running load is cleared when the load ends. If it stayed
        // set, this press would be ignored as well and the count would remain at one.
        dictation->retryModelLoadTapped();
        f.advance(5s);
        EXPECT_EQ(f.modelLoader.loads, 2) << "the press after the load ended loads again";
    }
}

TEST(SpeechModelStartupTest, LoadPublishesEachStageOnTheMainExecutor)
{
    ShellFixture f;
    f.modelLoader.fractions = {std::nullopt, 0.25, 1.0};
    // Spacing the figures by the throttle's own interval lets each of the three through, so the
    // list expected below holds them all.
    f.modelLoader.fractionGap = ProgressThrottle::interval;
    auto dictation = f.makeDictation();
    std::vector<LocalModelStatus> local;
    std::vector<ModelStatusState> panel;
    auto localSub = dictation->localModelStatus.subscribe([&](const LocalModelStatus& s) { local.push_back(s); });
    auto panelSub = dictation->modelStatusState.subscribe([&](const ModelStatusState& s) { panel.push_back(s); });
    const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};

    // The load is spawned directly, without callbacks or a start-up decision, so the stages
    // recorded come from the load alone.
    auto loading = platform::spawn(f.main, SpeechModelStartup::loadDictationEngine(context, dictation), f.clock);
    // One turn takes the load into the loader, which reports its first figure from inside the
    // call. The subscriber must not have heard it yet, because publishing straight from the
    // reporting call would reach the screens on whatever thread the download runs on.
    f.main.runOne();
    // The stages reported during the load wait for the main executor's next turns.
    EXPECT_TRUE(local.empty());
    // The loader sleeps again after each figure, so the clock moves in small steps to let each new
    // sleep start close to its time.
    f.advanceInSteps(5s, 10ms);
    EXPECT_TRUE(loading.isDone());

    const std::vector<LocalModelStatus> expectedLocal = {
        LocalModelStatus::downloading(std::nullopt), LocalModelStatus::downloading(0.25),
        LocalModelStatus::downloading(1.0), LocalModelStatus::preparing(), LocalModelStatus::ready()};
    EXPECT_EQ(local, expectedLocal);
    // Stops the test if fewer than four states came, since reading index 3 would otherwise run
    // past the end.
    ASSERT_GE(panel.size(), 4u);
    EXPECT_EQ(panel[0], ModelStatusState::downloading(std::nullopt));
    EXPECT_EQ(panel[3], ModelStatusState::preparing());
}

// Every network chunk reports a figure: the menu, panel and Speech Model screen hear about ten a
// second, always the finished figure, and never a figure equal to the one they show.
TEST(SpeechModelStartupTest, DownloadFiguresReachTheScreensAtMostTenTimesASecondAndOnlyWhenChanged)
{
    struct Case {
        const char* why;
        std::vector<std::optional<double>> fractions;
        std::chrono::milliseconds gap;
        std::vector<std::optional<double>> published;
    };
    // In the first row the figures come at 0, 40, 80, 120, 160, 200 and 240 ms. The one at 0 goes
    // out, 0.1 and 0.2 come too soon, 0.3 at 120 goes out, 0.4 and 0.5 are within 100 ms of it,
    // and 1.0 at 240 goes out. In the second row the gap is wide enough for each figure, so the
    // repeats of 0.5 are dropped for being equal.
    const Case cases[] = {
        {"chunks every 40 ms: one figure per 100 ms, and the last", {std::nullopt, 0.1, 0.2, 0.3, 0.4, 0.5, 1.0}, 40ms,
         {std::nullopt, 0.3, 1.0}},
        {"a figure that did not change notifies nobody", {0.5, 0.5, 0.5, 0.75}, 100ms, {0.5, 0.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        f.modelLoader.fractions = c.fractions;
        f.modelLoader.fractionGap = c.gap;
        auto dictation = f.makeDictation();
        std::vector<std::optional<double>> local;
        int panelChanges = 0;
        auto localSub = dictation->localModelStatus.subscribe([&](const LocalModelStatus& s) {
            // The preparing and ready states also arrive here and carry no download figure, so
            // they are left out of the comparison.
            if (s.kind == LocalModelStatus::Case::downloading) {
                local.push_back(s.fraction);
            }
        });
        auto panelSub = dictation->modelStatusState.subscribe([&](const ModelStatusState& s) {
            panelChanges += s.kind == ModelStatusState::Case::downloading ? 1 : 0;
        });
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        platform::spawn(f.main, SpeechModelStartup::loadDictationEngine(context, dictation), f.clock);
        // Ten milliseconds divides both the 40 ms and the 100 ms gap, so each wake falls exactly
        // on a step and the times in the rows hold.
        f.advanceInSteps(5s, 10ms);
        EXPECT_EQ(local, c.published);
        EXPECT_EQ(panelChanges, static_cast<int>(c.published.size()));
    }
}

// The model's files are read against their digests once the engine is attached: dictation uses it
// meanwhile. Files that differ unload it, and the screens say it is damaged, with Retry.
TEST(SpeechModelStartupTest, TheDigestsAreReadAfterTheEngineIsAttachedAndDamageIsReportedWithRetry)
{
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole files: the engine stays" : "damaged files: unloaded and reported");
        ShellFixture f;
        f.modelLoader.cached = true;
        f.modelLoader.engine->filesWhole = whole;
        // The load is done after about 2 s and the check takes 30 s more, ending near 32 s. The
        // first look at 5 s is therefore before the check's end and the second at 35 s is after
        // it.
        f.modelLoader.engine->verifyDelay = 30s;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);
        SpeechModelStartup::decideAtStartup(context, dictation);
        f.advance(5s);

        EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready()) << "no wait for the digests";
        EXPECT_TRUE(f.modelLoader.engine->isLoaded());
        EXPECT_FALSE(f.modelLoader.engine->verified);
        f.advance(30s);

        ASSERT_TRUE(f.modelLoader.engine->verified);
        EXPECT_EQ(f.modelLoader.engine->isLoaded(), whole);
        const std::string message(SpeechModelStartup::damagedModelMessage);
        const auto expected = whole ? LocalModelStatus::ready() : LocalModelStatus::damaged(message);
        EXPECT_EQ(dictation->localModelStatus.get(), expected);
        EXPECT_EQ(dictation->modelStatusState.get() == ModelStatusState::offlineUnavailable(message), !whole);
        EXPECT_EQ(trace.count("[App] The speech model on disk is damaged — unloaded, waiting for Retry"), whole ? 0 : 1);
        // The context shares this mark with the load. It must be off after the check as well, or
        // the Retry below would be ignored as a press during a load.
        EXPECT_FALSE(*context.loadRunning);
        if (!whole) {
            // The loader hands out whatever engine it holds, and the old one still reports its
            // files as not whole. A new one stands for the files fetched again.
            f.modelLoader.engine = std::make_shared<ScriptedTranscriber>();
            dictation->retryModelLoadTapped();
            f.advance(5s);
            EXPECT_EQ(f.modelLoader.loads, 2);
            EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::ready());
        }
    }
}

TEST(SpeechModelStartupTest, FailedLoadPublishesTheMessageForWhereTheFilesAre)
{
    struct Case {
        const char* why;
        bool filesOnDisk;
        std::string message;
        LocalModelStatus::Failure failure;
        bool damaged = false;
    };
    const Case cases[] = {
        {"download failed", false, std::string(SpeechModelStartup::downloadFailureMessage),
         LocalModelStatus::Failure::download},
        {"files on disk but broken", true, SpeechModelStartup::dictationLoadFailureCachedMessage(),
         LocalModelStatus::Failure::load},
        {"files on disk found damaged: fetched again on Retry", false,
         std::string(SpeechModelStartup::damagedModelMessage), LocalModelStatus::Failure::damaged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        f.modelLoader.failure = "hub answered 503";
        // These two flags take effect once a load has been counted, so start-up sees neither files
        // nor damage and loads because of the granted consent. The failure handling then sees the
        // disk as the row describes it.
        f.modelLoader.cachedAfterFailure = c.filesOnDisk;
        f.modelLoader.damagedAfterFailure = c.damaged;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);
        f.defaults.set(SpeechModelStartup::consentKey, "granted");
        SpeechModelStartup::decideAtStartup(context, dictation);
        f.advance(5s);

        // Built field by field so that the kind of failure is checked along with the message; the
        // two failures with files on disk differ in both.
        EXPECT_EQ(dictation->localModelStatus.get(),
                  (LocalModelStatus{LocalModelStatus::Case::failed, std::nullopt, c.message, c.failure}));
        EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(c.message));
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

// A failed download says on the settings screen and the panel what kind of failure it met and what
// the user can do, the detail going to the log: a full disk (at the download or the conversion)
// with the space to free before Retry goes through, rounded up so that freeing as much as named
// suffices, or that it is not known, a disk out of file entries with no figure, and a checkpoint the
// hub serves malformed, whatever the files on disk look like after; a refused
// certificate, a silent hub and a model the hub does not have each in their words; anything else
// the network message.
TEST(SpeechModelStartupTest, AFailedDownloadSaysWhatKindOfFailureItMet)
{
    using platform::HubError;
    using Code = platform::HttpError::Code;
    // The expected words are a piece to be found in the message, so a row can name just the part
    // it is about.
    struct Case {
        const char* why;
        HubError error;
        std::string says;
        bool damagedAfter = false;
    };
    // A megabyte here is 1,000,000 bytes: 412,300,000 and 412,000,001 both round up to 413, while
    // 5,000,000 is exact and stays 5.
    const Case cases[] = {
        {"a part of a megabyte counts as a whole one", HubError(HubError::Case::notEnoughSpace, "full", 412'300'000),
         "the disk is full. Offline dictation and the local fallback won't be available until this succeeds. Online "
         "dictation still works. Free up 413 MB, then click Retry."},
        {"one byte past a megabyte is a megabyte more", HubError(HubError::Case::notEnoughSpace, "full", 412'000'001),
         "Free up 413 MB, then click Retry."},
        {"not known: the words say so", HubError(HubError::Case::notEnoughSpace, "full"),
         "Free up disk space, then click Retry (how much the download needs is not known)."},
        {"a damaged model being fetched again: the full disk is what Retry needs fixed",
         HubError(HubError::Case::notEnoughSpace, "full", 5'000'000), "Free up 5 MB, then click Retry.", true},
        {"a disk out of file entries: freeing bytes is no cure, so no figure",
         HubError(HubError::Case::noRoomForFiles, "no room for more files"),
         "the disk has no room for more files, though it has space free. Offline dictation and the local fallback "
         "won't be available until this succeeds. Online dictation still works. Delete files you don't need, then "
         "click Retry."},
        {"a damaged model being fetched again: no room for its files is what Retry needs fixed",
         HubError(HubError::Case::noRoomForFiles, "no room for more files"), "Delete files you don't need", true},
        {"a checkpoint malformed as the hub serves it, the model on disk damaged",
         HubError(HubError::Case::malformedFile, "The Whisper checkpoint is malformed: config.json"),
         "the model hub served a malformed checkpoint. ", true},
        {"a certificate the system does not trust",
         HubError(HubError::Case::offline, "openai/whisper-small: server certificate untrusted",
                  Code::serverCertificateUntrusted),
         "the model hub's certificate is not trusted. "},
        {"nothing answers where the hub should",
         HubError(HubError::Case::offline, "openai/whisper-small: cannot connect to host", Code::cannotConnectToHost),
         "the model hub does not answer. "},
        {"the hub has no such model", HubError(HubError::Case::repositoryNotFound, "openai/whisper-small@main"),
         "the model is not on the model hub. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        // The loader looks at the prepared exception only when this text is set. The text itself
        // is not thrown in these rows.
        f.modelLoader.failure = "failed";
        f.modelLoader.failureError = std::make_exception_ptr(c.error);
        f.modelLoader.damagedAfterFailure = c.damagedAfter;
        Trace trace;
        auto dictation = f.makeDictation();
        const SpeechModelStartup::Context context{f.main, f.clock, f.defaults, f.modelLoader};
        SpeechModelStartup::installCallbacks(context, dictation);
        f.defaults.set(SpeechModelStartup::consentKey, "granted");
        SpeechModelStartup::decideAtStartup(context, dictation);
        f.advance(5s);

        // The words are checked on the message function first, and its result is then what both
        // screens must show, so a wrong text and a text that was not passed on fail at different
        // lines.
        const auto message = SpeechModelStartup::downloadFailedMessage(c.error);
        EXPECT_TRUE(message.starts_with("Couldn't download the speech model: ")) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(dictation->localModelStatus.get(), LocalModelStatus::downloadFailed(message));
        EXPECT_EQ(dictation->modelStatusState.get(), ModelStatusState::offlineUnavailable(message));
        EXPECT_EQ(trace.count(std::string("[App] Dictation engine error: ") + c.error.what()), 1) << "the detail";
    }
    // A request that failed on a lost connection gets the general network message exactly, with
    // none of the special wordings above.
    EXPECT_EQ(SpeechModelStartup::downloadFailedMessage(
                  HubError(HubError::Case::requestFailed, "status 503", Code::networkConnectionLost)),
              SpeechModelStartup::downloadFailureMessage)
        << "a cut connection is the network's";
}

} // namespace
} // namespace tarnwell::test
