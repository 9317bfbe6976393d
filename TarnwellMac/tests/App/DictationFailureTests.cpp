/*
 * Runs whole dictations through a fixture with a scripted cloud, a fake speech engine and a manual
 * clock, and checks what the user is left with when something goes wrong. Tests set up the
 * failure, dictate, advance the clock to the moment of interest, then look at the panel, the
 * clipboard, the keystrokes and the stored records. Two outcomes recur: nothing heard, which
 * stores nothing, and a failed transcription, which keeps the recording as a pending record.
 * Several tests end by pressing the hotkey again, to show that the failure did not block the next
 * dictation.
 */
#include "DictationFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Runtime/DetachedFailureSink.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/RecordUpload.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// Counted in samples, at 16,000 a second. The stored duration of 3000 ms and the deadlines named
// in the tests depend on this length.
constexpr std::size_t threeSeconds = 48000;
constexpr std::string_view usersClipboard = "what the user had copied";

// Builds the panel text for a failure whose recording was kept: the cause, a space, then the fixed
// notice.
std::string kept(std::string_view message)
{
    return std::string(message) + " " + std::string(DictationManager::recordingKeptMessage);
}

void goOffline(DictationFixture& f)
{
    // The flag changes before the notice goes out, so whoever checks it on hearing the notice
    // finds it offline already. Running the main executor delivers the notice before the test goes
    // on.
    f.online = false;
    f.center.post(std::string(NetworkMonitor::statusChanged), false);
    f.main.runUntilIdle();
}

// The user holds text on the clipboard; the device engine is loaded or not and hears `localText`.
void arrange(DictationFixture& f, bool offline, bool modelLoaded, const std::string& localText)
{
    if (offline) {
        goOffline(f);
    }
    f.pasteboard.setString(std::string(usersClipboard));
    f.engine->loaded = modelLoaded;
    f.engine->result.rawText = localText;
}

TEST(DictationFailureTest, AShortPushIsNeverLeftRecordingWhateverTheMainThreadWasDoing)
{
    // Each step is queued before the main executor runs: the pushes reach it all at once, as after
    // a busy spell of the GUI thread.
    enum class Step { down, up };
    struct Row {
        const char* why;
        std::vector<Step> steps;
        bool recordingAtTheEnd;
    };
    const Row rows[] = {
        {"a press and its release", {Step::down, Step::up}, false},
        {"two short pushes", {Step::down, Step::up, Step::down, Step::up}, false},
        {"a short push, then a push still held", {Step::down, Step::up, Step::down}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        for (const Step step : row.steps) {
            if (step == Step::down) {
                f.grabber.push(f.shortcut());
            } else {
                f.grabber.release(f.shortcut());
            }
        }
        f.main.runUntilIdle();
        EXPECT_EQ(f.recorder->recording(), row.recordingAtTheEnd);
        EXPECT_EQ(f.hud().isRecording(), row.recordingAtTheEnd);
        if (row.recordingAtTheEnd) {
            // The push still held has to be a working recording, not just a flag: it takes
            // samples, and its release ends it.
            f.microphoneEngine->pushSamples(tone(threeSeconds));
            f.release();
            EXPECT_FALSE(f.recorder->recording());
        }
    }
}

TEST(DictationFailureTest, AFailingProcessingTaskLeavesThePanelAndIsReportedByName)
{
    DictationFixture f;
    std::vector<std::string> reports;
    // Stands in for the handler of failures in detached tasks, so it must exist before the
    // dictation starts. It writes into `reports`, which is declared first and so outlives it.
    const platform::DetachedFailureSink sink(
        [&](std::string_view name, const std::exception_ptr&) { reports.emplace_back(name); });
    f.desktop.profilesFailure = "profile store unreadable";

    f.dictate(threeSeconds);

    EXPECT_EQ(f.hud(), DictationHUDState::error(std::string(DictationManager::processingFailedPrefix) +
                                                "profile store unreadable"));
    EXPECT_EQ(reports, std::vector<std::string>{"dictation.processing"});
    // The error stays for two seconds and then the panel closes by itself.
    f.advance(2s);
    EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
    EXPECT_FALSE(f.panels.dictationVisible);

    // The store works again, so the press below tests only what the failed run left behind.
    f.desktop.profilesFailure.reset();
    f.press();
    EXPECT_TRUE(f.hud().isRecording()) << "the hotkey works again";
}

TEST(DictationFailureTest, AnEmptyTranscriptPastesAndStoresNothing)
{
    struct Row {
        const char* why;
        bool offline;
        bool modelLoaded;
        std::string localText;
        std::string cloudText;
    };
    // White space counts as nothing heard, from the device as from the cloud. The word "unused"
    // marks a text the row's path must not use: that of an engine without a model, or that of the
    // cloud while offline.
    const Row rows[] = {
        {"silence on both sides", false, true, "", " "},
        {"the device heard only white space and the cloud nothing", false, true, " \n", ""},
        {"no local model and the cloud heard nothing", false, false, "unused", ""},
        {"offline, the device heard nothing", true, true, "", "unused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Built anew for each row, so records, keystrokes and panel states start from nothing.
        DictationFixture f;
        arrange(f, row.offline, row.modelLoaded, row.localText);
        f.cloud.cleaned.normalized = row.cloudText;
        platform::ConsoleCapture console;

        f.dictate(threeSeconds);
        f.advance(2s);

        EXPECT_TRUE(f.showed(DictationHUDState::error(std::string(DictationManager::nothingHeardMessage))));
        // A further minute gives a late paste or a late record time to turn up before their
        // absence is checked.
        f.advance(60s);
        EXPECT_EQ(f.clipboard(), std::string(usersClipboard));
        EXPECT_EQ(f.keystrokes(), 0u);
        EXPECT_TRUE(f.records().empty());
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        EXPECT_TRUE(console.contains("[Dictation] Nothing heard"));
    }
}

TEST(DictationFailureTest, ABlankLocalTextWaitsForTheCloudInsteadOfBeingPastedAtTheDeadline)
{
    DictationFixture f;
    f.engine->result.rawText = "";
    f.cloud.transcribeDelay = 7800ms; // after the 6.45 s soft deadline, within the 8 s cloud allowance

    f.dictate(threeSeconds);
    // At 7 s the soft deadline has passed and the cloud's text, due at 7.8 s, is still out:
    // pasting now would paste the blank local text. At 8 s the cloud's text has come and is the
    // one pasted.
    f.advance(7s);
    EXPECT_EQ(f.keystrokes(), 0u);
    f.advance(1s);

    EXPECT_EQ(f.clipboard(), "Hello from the cloud.");
    ASSERT_EQ(f.records().size(), 1u);
    EXPECT_EQ(f.records()[0].groqNormalizedText, "Hello from the cloud.");
}

TEST(DictationFailureTest, AVoiceEditWithAnEmptyInstructionEditsNothing)
{
    DictationFixture f;
    // Offline, the instruction can come only from the engine, whose two spaces count as empty. The
    // selected text is what makes this dictation an edit.
    goOffline(f);
    f.selectInFocusedField("the selected words");
    f.engine->result.rawText = "  ";

    f.dictate(threeSeconds);
    f.advance(1s);

    EXPECT_TRUE(f.showed(DictationHUDState::error(std::string(DictationManager::nothingHeardMessage))));
    // No edit request reached the cloud, so the selection was not sent along with an empty
    // instruction.
    EXPECT_TRUE(f.cloud.edits.empty());
    EXPECT_EQ(f.keystrokes(), 0u);
}

// A dictation no engine could transcribe keeps its recording for the cloud retry pass.
TEST(DictationFailureTest, ARecordingNothingCouldTranscribeIsKeptForTheRetryPass)
{
    struct Row {
        const char* why;
        bool offline;
        bool modelLoaded;
        std::optional<std::string> localFailure;
        std::string localText;
        // How long to run before looking. The check is on the panel's current state, so this must
        // be long enough for the error to appear and short enough for it not to have closed again.
        platform::Clock::Duration wait;
        std::string message;
        bool keyringLocked = false;
    };
    // Fields a row leaves out are false or empty: online, no model loaded, no engine failure,
    // keyring open.
    const Row rows[] = {
        {.why = "no local model and the service unreachable",
         .localText = "unused",
         .wait = 2s,
         .message = kept(DictationManager::noLocalModelCloudFailedMessage)},
        {.why = "the device heard nothing and the service failed",
         .modelLoaded = true,
         .localText = "",
         .wait = 2s,
         .message = kept(DictationManager::transcriptionFailedMessage)},
        {.why = "the keyring is locked: named as the cause, whatever the service said",
         .localText = "unused",
         .wait = 2s,
         .message = kept(DictationManager::keyringLockedMessage),
         .keyringLocked = true},
        {.why = "offline and the engine failed",
         .offline = true,
         .modelLoaded = true,
         .localFailure = "decoder crashed",
         .localText = "unused",
         .wait = 1s,
         .message = kept("decoder crashed")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        arrange(f, row.offline, row.modelLoaded, row.localText);
        f.engine->failure = row.localFailure;
        f.desktop.keyringLocked = row.keyringLocked;
        // Set for the offline row too, whose message must still name the engine's failure and not
        // this text.
        f.cloud.transcribeFailure = "could not connect to the service";
        platform::ConsoleCapture console;

        f.dictate(threeSeconds);
        f.advance(row.wait);

        EXPECT_EQ(f.hud(), DictationHUDState::error(row.message));
        EXPECT_EQ(f.clipboard(), std::string(usersClipboard));
        EXPECT_EQ(f.keystrokes(), 0u);
        const auto records = f.records();
        // Stops here when the count is wrong, since records[0] is read next.
        ASSERT_EQ(records.size(), 1u);
        // Pending, without text and with its audio still readable: the state from which the retry
        // pass can take over.
        EXPECT_EQ(records[0].groqStatus, GroqStatus::pending);
        EXPECT_EQ(records[0].displayText(), "");
        EXPECT_EQ(records[0].audioDurationMs, 3000);
        EXPECT_TRUE(AudioStorage::readRecording(records[0].id));
        EXPECT_TRUE(console.contains("recording kept as " + records[0].id));
    }
}

// Slow requests, not failed ones: the cloud answers after its allowance while no local model is
// installed. The panel says the service was late, and the text that then comes fills in the kept
// record instead of being dropped.
TEST(DictationFailureTest, ACloudAnswerPastItsAllowanceFillsInTheKeptRecording)
{
    DictationFixture f;
    arrange(f, false, false, "unused");
    f.cloud.transcribeDelay = 18s;

    f.dictate(threeSeconds);
    // The device says after 1 s that it has no model; the cloud's allowance of 8 s runs from then.
    f.advance(9s);

    EXPECT_EQ(f.hud(), DictationHUDState::error(kept(DictationManager::cloudLateNoLocalModelMessage)));
    auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groqStatus, GroqStatus::pending);

    // Counted after the recording was kept, so that only the notice for filling it in is measured
    // below.
    const int noticesBefore = f.recordsDidChange;
    // 9 + 10 = 19 s, just past the 18 s at which the cloud answers.
    f.advance(10s);

    records = f.records();
    ASSERT_EQ(records.size(), 1u) << "the late text goes into the kept record, not a second one";
    EXPECT_EQ(records[0].groqStatus, GroqStatus::normalized);
    EXPECT_EQ(records[0].displayText(), "Hello from the cloud.");
    EXPECT_EQ(f.recordsDidChange, noticesBefore + 1) << "History hears of the filled-in record";
    EXPECT_EQ(f.clipboard(), std::string(usersClipboard)) << "too late to paste: the user has moved on";
    EXPECT_EQ(f.keystrokes(), 0u);
}

TEST(DictationFailureTest, TheRetryPassTranscribesAKeptRecordingOnceTheServiceAnswers)
{
    DictationFixture f;
    // With no local model and a failing service, this dictation ends as a kept recording, the
    // starting point for the pass.
    f.engine->loaded = false;
    f.cloud.transcribeFailure = "could not connect to the service";
    f.dictate(threeSeconds);
    f.advance(10s);
    ASSERT_EQ(f.records().size(), 1u);

    // The service answers again before the pass starts, so a single pass has to be enough.
    f.cloud.transcribeFailure.reset();
    // Uploading is switched off, which leaves transcription as the only work under test.
    auto upload = RecordUpload::make({.mainExecutor = f.main, .clock = f.clock, .isHistoryUploadEnabled = [] {
                                          return false;
                                      }});
    auto passes = GroqRetryPasses::make({.mainExecutor = f.main,
                                         .clock = f.clock,
                                         .cloud = f.cloud,
                                         .isOnline = [] { return true; },
                                         .upload = upload,
                                         .notifications = f.center});
    // The same database that f.records() reads, so the pass finds the record the dictation stored.
    passes->attach(f.database);
    const int noticesBefore = f.recordsDidChange;
    auto pass = platform::spawn(f.main, passes->retryPendingGroq(), f.clock);
    f.advance(5s);
    // The pass must have ended before the records are read, or they might be seen half way
    // through.
    ASSERT_TRUE(pass.isDone());

    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groqStatus, GroqStatus::normalized);
    EXPECT_EQ(records[0].displayText(), "Hello from the cloud.");
    EXPECT_EQ(f.recordsDidChange, noticesBefore + 1) << "History hears of the filled-in record at once";
}

TEST(DictationFailureTest, AHungLocalEngineCannotHoldThePanel)
{
    struct Row {
        const char* why;
        std::optional<std::string> cloudFailure;
        platform::Clock::Duration decidedAt; // after the key release
        std::optional<std::string> pasted;   // none: the recording is kept
    };
    // Three seconds of audio: soft deadline 6.45 s, local bound 30 s.
    const Row rows[] = {
        {"the cloud text is ready at the soft deadline", {}, 6450ms, "Hello from the cloud."},
        {"no cloud text either: kept at the bound", "service down", 30s, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        // Far longer than the time that passes in this test, so the engine never answers.
        f.engine->delay = 24h;
        f.cloud.transcribeFailure = row.cloudFailure;

        f.dictate(threeSeconds);
        // Looks 10 ms before the decision and again at it: still processing, then decided. This
        // catches a deadline that comes early as well as one that comes late.
        f.advance(row.decidedAt - 10ms);
        EXPECT_EQ(f.hud(), DictationHUDState::cloudProcessing());
        f.advance(10ms);

        // With a cloud text in hand the dictation is settled at 6.45 s. Without one it goes on
        // waiting for the engine until the 30 s bound.
        if (row.pasted) {
            EXPECT_EQ(f.clipboard(), *row.pasted);
        } else {
            EXPECT_EQ(f.hud(), DictationHUDState::error(kept(DictationManager::transcriptionFailedMessage)));
            EXPECT_EQ(f.records().size(), 1u);
        }
        f.advance(2s);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        f.press();
        EXPECT_TRUE(f.hud().isRecording()) << "the hotkey works again";
    }
}

// The default path's bound holds on the others too: a hung engine neither holds the panel nor
// loses what was said.
TEST(DictationFailureTest, AHungLocalEngineKeepsTheRecordingOnTheOfflineAndVoiceEditPaths)
{
    struct Row {
        const char* why;
        bool offline;
        bool selection;
        std::string message;
    };
    // The message written out in full, with the same 30 s that the test advances below.
    const std::string overran = "The speech engine did not answer within 30 s.";
    // In the last row the cloud fails early, yet no error may show before the engine's bound is
    // reached. The message then names the cloud's failure and not the overrun.
    const Row rows[] = {
        {"offline: the engine is all there is", true, false, kept(overran)},
        {"a voice edit offline", true, true, kept(overran)},
        {"a voice edit online with the service down: its error came first", false, true, kept("service down")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        // The model counts as loaded, so the engine is really asked and hangs instead of reporting
        // that it has none.
        arrange(f, row.offline, true, "unused");
        if (row.selection) {
            f.selectInFocusedField("the selected words");
        }
        f.engine->delay = 24h;
        f.cloud.transcribeFailure = "service down";

        f.dictate(threeSeconds);
        // Just short of the bound there is neither an error nor a record. Both are there 10 ms
        // later, so a recording is not stored while the engine may still answer.
        f.advance(30s - 10ms);
        EXPECT_NE(f.hud().kind, DictationHUDState::Case::error);
        EXPECT_TRUE(f.records().empty());
        f.advance(10ms);

        EXPECT_EQ(f.hud(), DictationHUDState::error(row.message));
        const auto records = f.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].groqStatus, GroqStatus::pending);
        EXPECT_TRUE(AudioStorage::readRecording(records[0].id));
        // The user's own clipboard text is untouched, as there was nothing to paste.
        EXPECT_EQ(f.clipboard(), std::string(usersClipboard));
        f.advance(2s);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        f.press();
        EXPECT_TRUE(f.hud().isRecording()) << "the hotkey works again";
    }
}

} // namespace
} // namespace tarnwell::test
