/*
 * Each test puts a dictation controller through pushes of the hotkey, audio fed by hand and time
 * moved by hand, then compares the panel, the clipboard, the keystrokes, the stored records or the
 * log with what is expected. Real time plays no part: the scripted engine and cloud sleep on the
 * fixture's manual clock, so a result appears once the test has advanced that clock far enough.
 * The scripts are plain fields, set before the call that reads them. Tables of rows build a new
 * fixture per row, so no clipboard, database or recordings folder carries over from one row to the
 * next.
 */
#include "DictationFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace tarnwell {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// state type and not move into the test namespace below. Without it a failed comparison could not
// show the text, the confidence flag and the path label. A missing label prints as "none".
void PrintTo(const DictationHUDState& state, std::ostream* os)
{
    *os << to_string(state.kind) << "(\"" << state.text << "\", low=" << state.isLowConfidence
        << ", label=" << state.pathLabel.value_or("none") << ")";
}

// The kind comes out as its number, so a failed comparison has to be read against the order of the
// enumeration. The message follows in quotes.
void PrintTo(const ModelStatusState& state, std::ostream* os)
{
    *os << "model state " << static_cast<int>(state.kind) << " \"" << state.message << "\"";
}

} // namespace tarnwell

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

// The fixture's audio runs at 16000 samples a second, so 48000 samples are 3 s. The times in the
// table below hold for this length; another length means working them out again.
constexpr std::size_t threeSeconds = 48000;
// Has to match the default `rawText` of the scripted engine word for word, because the tests tell
// a local paste from a cloud paste by the text alone.
constexpr std::string_view localText = "hello from the device";

// Which text a dictation pasted, and how its record looks at the paste and once the cloud side
// has ended.
struct ArbitrationRow {
    // Goes into the trace of each row, so that a failure names the case and not just a line in the
    // shared loop.
    const char* why;
    // How long the scripted transcription takes. The scripted clean-up does not sleep, so the
    // cleaned text is there at this same moment.
    platform::Clock::Duration cloudDelay;
    // Thrown by the scripted transcription after the delay, not at once, so the delay also decides
    // whether the failure falls before or after the deadline.
    std::optional<std::string> cloudFailure;
    std::optional<std::string> cleanedText; // what the clean-up returns (none: the default)
    // Counted from the key release. It has to be at least 1 s, because the test has already
    // advanced 1 s for the local text when it subtracts that second.
    std::optional<platform::Clock::Duration> escapeAt;
    std::string pasted;
    std::string pathLabel;
    platform::Clock::Duration pastedAt; // after the key release
    // Read once the text has been pasted, while a late cloud answer may still be on its way: a
    // local paste leaves the record pending here.
    std::int64_t statusAtPaste;
    // Read 200 s later, when the cloud side has ended in every row. A failure before the paste
    // leaves the record pending, one after a local paste marks it failed.
    std::int64_t statusLater;
    // Nothing here means that the record must hold no reason at all. Only a cloud side that ends
    // badly after the local paste leaves one.
    std::optional<std::string> reasonLater;
};

// Three seconds of audio: the local text is in after 1 s, the soft deadline (6.45 s) passes at
// 7.45 s, and the cloud wait, started at 1 s, times out at 9 s.
const ArbitrationRow arbitrationRows[] = {
    {.why = "cloud before the deadline wins",
     .cloudDelay = 2s,
     .pasted = "Hello from the cloud.",
     .pathLabel = "cloud",
     .pastedAt = 2s,
     .statusAtPaste = GroqStatus::normalized,
     .statusLater = GroqStatus::normalized},
    {.why = "deadline first: local pasted, the late cloud text goes into the same record",
     .cloudDelay = 8500ms,
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 7450ms,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::normalized},
    {.why = "Escape pastes the local text at once",
     .cloudDelay = 8500ms,
     .escapeAt = 3s,
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 3s,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::normalized},
    {.why = "a cloud failure before the deadline pastes local and stores no reason",
     .cloudDelay = 2s,
     .cloudFailure = "service down",
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 2s,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::pending},
    {.why = "an empty clean-up counts as a failure",
     .cloudDelay = 2s,
     .cleanedText = " \n ",
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 2s,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::pending},
    {.why = "a cloud time-out after the local paste is recorded",
     .cloudDelay = 100s,
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 7450ms,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::failed,
     .reasonLater = "timeout after local fallback"},
    {.why = "a cloud failure after the local paste is recorded with its text",
     .cloudDelay = 8500ms,
     .cloudFailure = "service down",
     .pasted = std::string(localText),
     .pathLabel = "local",
     .pastedAt = 7450ms,
     .statusAtPaste = GroqStatus::pending,
     .statusLater = GroqStatus::failed,
     .reasonLater = "service down"},
};

// Runs local and cloud text against each other and checks that one of them is pasted, once, and
// that one record follows the outcome. Each row is looked at twice: just after the paste, and
// again when nothing can still be running.
TEST(DictationManagerTest, ArbitrationPastesExactlyOnceAndKeepsOneRecord)
{
    for (const ArbitrationRow& row : arbitrationRows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.cloud.transcribeDelay = row.cloudDelay;
        f.cloud.transcribeFailure = row.cloudFailure;
        // The script's second field, the formatted variant, stays empty here, so that the text
        // under test is the cleaned one.
        if (row.cleanedText) {
            f.cloud.cleaned = {*row.cleanedText, std::nullopt};
        }
        f.dictate(threeSeconds);
        // No time has passed since the release, so neither text can be in yet.
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::cloudProcessing);

        // One second is the scripted engine's delay: the local text is in and shown, while the
        // slower cloud of every row is still awaited.
        f.advance(1s);
        EXPECT_EQ(f.hud(), DictationHUDState::improving(std::string(localText)));
        if (row.escapeAt) {
            // The first second is already spent: with Escape at 3 s this advances 2 s more.
            f.advance(*row.escapeAt - 1s);
            f.keys.press({.key = "Escape"});
            // The fixture's `press` drains the main executor itself, but a key sent straight to
            // the monitor does not, so it is done here.
            f.main.runUntilIdle();
        } else {
            // Stops 1 ms short of the deciding event. For a paste at 7.45 s that is 1 s + 6.449 s
            // = 7.449 s, with the clipboard still empty; the next millisecond reaches the
            // deadline. This pins the moment from both sides.
            f.advance(row.pastedAt - 1s - 1ms);
            EXPECT_FALSE(f.clipboard()) << "nothing pasted before the deciding event";
            f.advance(1ms);
        }

        f.advance(PasteService::keystrokeDelay); // the keystroke, and the target fetches the text
        EXPECT_EQ(f.clipboard(), row.pasted);
        EXPECT_EQ(f.hud(), DictationHUDState::result(row.pasted, false, row.pathLabel));
        auto records = f.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].groqStatus, row.statusAtPaste);
        EXPECT_TRUE(fs::exists(*AudioStorage::audioFile(records[0].id))) << "the recording is stored before the paste";

        f.keys.press({.key = "Escape"}); // too late to change anything
        // Longer than the slowest scripted answer, 100 s, and the 9 s time-out, so a second paste
        // or a second record would have shown up by now.
        f.advance(200s);
        records = f.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].groqStatus, row.statusLater);
        EXPECT_EQ(records[0].groqFailReason, row.reasonLater);
        EXPECT_EQ(f.keystrokes(), 1u) << "one paste per dictation";
        EXPECT_EQ(f.clipboard(), row.pasted);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
    }
}

// The scripted clean-up returns a cleaned text and a formatted variant, and the two end in
// different fields of the record. The variant is what gets pasted, while its field is filled by a
// later update, which is why the record is read only after the paste.
TEST(DictationManagerTest, CloudRecordHoldsTheCloudFieldsAndGainsTheFormattedTextAfterThePaste)
{
    DictationFixture f;
    f.cloud.cleaned = {"Hello.", "- Hello."};
    f.dictate(threeSeconds);
    // The scripted cloud answers after 2 s by default, well before the 7.45 s deadline, so the
    // cloud text wins.
    f.advance(2s + PasteService::keystrokeDelay);

    EXPECT_EQ(f.clipboard(), "- Hello.") << "the default profile is structured";
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    const TranscriptionRecord& record = records[0];
    EXPECT_EQ(record.rawText, "hello from the cloud");
    EXPECT_EQ(record.groqText, "hello from the cloud");
    EXPECT_EQ(record.groqNormalizedText, "Hello.");
    EXPECT_EQ(record.formattedText, "- Hello.") << "written by the follow-up";
    EXPECT_EQ(record.confidenceLevel, "silent");
    // 48000 samples at 16000 a second are 3 s, or 3000 ms.
    EXPECT_EQ(record.audioDurationMs, 3000);
    // A WAV header of 44 bytes and two bytes for each sample: 44 + 96000 = 96044 bytes.
    EXPECT_EQ(fs::file_size(*AudioStorage::audioFile(record.id)), 44u + 2 * threeSeconds);
    // A lower bound, so that a further notice does not break the test; fewer than two would mean
    // that one of the two writes went unannounced.
    EXPECT_GE(f.recordsDidChange, 2) << "the save and the follow-up";
}

// The same two texts as in the test before, but with another application in front. The profile
// resolved for that application decides which of them is pasted.
TEST(DictationManagerTest, FlatProfilePastesTheCleanedTextEvenWithAFormattedVariant)
{
    DictationFixture f;
    f.workspace.activate(platform::RunningApplication{.bundleIdentifier = "com.tinyspeck.slackmacgap"});
    f.cloud.cleaned = {"Hello.", "- Hello."};
    f.dictate(threeSeconds);
    // No keystroke delay is added: the text is put on the clipboard as soon as it is ready, and
    // only the keystroke comes later.
    f.advance(2s);
    const auto chat = Profile::resolve(Profile::builtInDefaults(), "com.tinyspeck.slackmacgap");
    // The expected text follows the mode of the resolved profile, so a change to the built-in
    // profiles changes the expectation with it.
    EXPECT_EQ(f.clipboard(), chat.formatMode == Profile::FormatMode::flat ? "Hello." : "- Hello.");
}

// With no local text there is nothing to fall back on: a cloud answer is pasted as usual, while a
// cloud failure ends in an error panel. The recording and its record are kept even then.
TEST(DictationManagerTest, WithoutALocalModelTheCloudDecidesAlone)
{
    {
        DictationFixture f;
        // Set after the fixture has attached the engine, so the controller has an engine that
        // merely reports itself as not loaded.
        f.engine->loaded = false;
        f.dictate(threeSeconds);
        f.advance(2s + PasteService::keystrokeDelay);
        EXPECT_EQ(f.clipboard(), "Hello from the cloud.");
        EXPECT_EQ(f.hud(), DictationHUDState::result("Hello from the cloud.", false, std::string("cloud")));
    }
    {
        DictationFixture f;
        f.engine->loaded = false;
        f.cloud.transcribeFailure = "service down";
        f.dictate(threeSeconds);
        f.advance(2s);
        // Two messages joined by a space: what went wrong, then that the recording has been kept.
        EXPECT_EQ(f.hud(), DictationHUDState::error(std::string(DictationManager::noLocalModelCloudFailedMessage) + " " +
                                                    std::string(DictationManager::recordingKeptMessage)));
        // The error panel closes by itself within 2 s, without a key press.
        f.advance(2s);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        EXPECT_FALSE(f.panels.dictationVisible);
        EXPECT_EQ(f.records().size(), 1u) << "kept for the retry pass";
        EXPECT_FALSE(f.clipboard());
    }
}

// Offline, the local text is pasted as soon as it is ready, without waiting for a deadline, and
// the record stays pending because its cloud step has not run.
TEST(DictationManagerTest, OfflineDictationPastesTheLocalTextAndLeavesTheCloudStepForLater)
{
    DictationFixture f;
    // The fixture's own `online` stays true; the posted notice is what takes the controller
    // offline, once the main executor has run. The assertion below makes sure of it, since the
    // rest would mean nothing online.
    f.center.post(std::string(NetworkMonitor::statusChanged), false);
    f.main.runUntilIdle();
    ASSERT_FALSE(f.manager->isOnline.get());

    // The default of 0.9 gives a result that is not marked as low. At 0.59 the same text is
    // pasted, but the panel marks it as low and the record gets the level "swipe".
    f.engine->result.confidence = 0.59;
    f.dictate(threeSeconds);
    f.advance(1s + PasteService::keystrokeDelay);

    EXPECT_EQ(f.clipboard(), std::string(localText));
    // No path label: with no cloud in the race there is no road to tell apart.
    EXPECT_EQ(f.hud(), DictationHUDState::result(std::string(localText), true, std::nullopt));
    EXPECT_EQ(f.cloud.transcribeCalls, 0u);
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groqStatus, GroqStatus::pending);
    EXPECT_EQ(records[0].confidenceLevel, "swipe");
}

// With neither a local model nor a network there is no way to get a text, so the press is refused
// before the microphone starts. The refusal shows in the model panel alone and leaves the
// dictation panel's state as it was.
TEST(DictationManagerTest, NoModelWhileOfflineShowsTheModelPanelWhateverTheDictationPanelShows)
{
    DictationFixture f;
    f.engine->loaded = false;
    f.center.post(std::string(NetworkMonitor::statusChanged), false);
    f.main.runUntilIdle();
    // Puts a state there that the press could overwrite; a hidden panel would not show whether it
    // had been touched.
    f.manager->hudState = DictationHUDState::error("earlier");

    f.press();
    EXPECT_EQ(f.manager->modelStatusState.get(),
              ModelStatusState::unavailable(std::string(DictationManager::unavailableMessage)));
    EXPECT_TRUE(f.panels.modelVisible);
    EXPECT_EQ(f.hud(), DictationHUDState::error("earlier"));
    EXPECT_EQ(f.microphoneEngine->startCount(), 0) << "nothing is recorded";
}

// Tests both sides of the limit. 4800 samples are exactly 0.3 s and are dropped; one sample more
// is kept.
TEST(DictationManagerTest, ShortRecordingsAreDroppedAtTheThreshold)
{
    {
        DictationFixture f;
        f.dictate(4800);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        EXPECT_FALSE(f.panels.dictationVisible);
        // Long enough for the local and the cloud road to finish, so an empty history means that
        // the recording was dropped and not that it is late.
        f.advance(30s);
        EXPECT_TRUE(f.records().empty());
        EXPECT_EQ(f.engine->calls, 0);
    }
    {
        DictationFixture f;
        f.dictate(4801);
        f.advance(30s);
        const auto records = f.records();
        ASSERT_EQ(records.size(), 1u);
        // 4801 / 16 is 300.06 ms, stored as the whole number 300.
        EXPECT_EQ(records[0].audioDurationMs, 300);
    }
}

// Every row refuses the press before the audio engine starts, shows the reason and lets the panel
// close by itself.
TEST(DictationManagerTest, StartIsRefusedWithTheRightMessage)
{
    using Status = platform::MicrophoneAuthorization::Status;
    struct Row {
        const char* why;
        Status status;
        // When set, it is handed to the controller as the reason to refuse, while the microphone
        // itself is allowed. Without it the permission is what refuses.
        std::optional<std::string> refusal;
        std::string message;
        int refreshes; // a refusal asks the sound server again for the next press
    };
    // Only the two permission rows expect a refresh: there a new answer could let the next press
    // through, whereas asking about the microphone cannot bring back a recorder that failed to
    // start.
    const Row rows[] = {
        {"access denied earlier", Status::denied, {}, std::string(DictationManager::microphoneNeededMessage), 1},
        {"access restricted", Status::restricted, {}, std::string(DictationManager::microphoneNeededMessage), 1},
        {"start-up failed: no recorder, no database", Status::authorized, "Failed to initialize",
         "Failed to initialize", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.microphone.current = row.status;
        if (row.refusal) {
            f.manager->refuseDictation(*row.refusal);
        }
        f.press();
        EXPECT_EQ(f.hud(), DictationHUDState::error(row.message));
        EXPECT_TRUE(f.panels.dictationVisible);
        // The release after a refused press must do no harm: there is no recording to stop.
        f.release();
        f.advance(2s);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
        EXPECT_EQ(f.microphoneEngine->startCount(), 0);
        EXPECT_TRUE(f.records().empty());
        EXPECT_EQ(f.microphone.requests, 0) << "the press never waits for the sound server";
        EXPECT_EQ(f.microphone.refreshes, row.refreshes);
    }
}

// The press reads the microphone state last known and never asks the sound server itself: with no
// answer yet the capture decides, and a capture that fails (no server at all, say) is a capture
// error with its reason, never "access denied". The failure has the state read again for the next
// press.
TEST(DictationManagerTest, ThePressReadsTheKnownMicrophoneStateAndACaptureFailureSaysWhy)
{
    using Status = platform::MicrophoneAuthorization::Status;
    // One row is a press from a known state, what the capture then meets and what the panel shows.
    // Where the failure has changed the known state, a second press follows.
    struct Row {
        const char* why;
        Status known;
        std::optional<std::string> captureFailure;
        // What the scripted sound server answers when the controller asks again after a failed
        // capture. It must be set before the press, since the refresh follows the failure.
        std::optional<Status> serverSaysThen;
        DictationHUDState shown;
        std::optional<std::string> nextPress; // what the next press shows, when it is refused
    };
    const Row rows[] = {
        {"no answer from the sound server yet: the capture goes ahead", Status::notDetermined, {}, {},
         DictationHUDState::listening(), {}},
        {"no sound server at all", Status::notDetermined, "Connection refused", Status::unavailable,
         DictationHUDState::error("Mic error: Connection refused"), {}},
        {"a sound server known not to answer: the capture is still tried, and it may be back", Status::unavailable,
         {}, {}, DictationHUDState::listening(), {}},
        {"a server that now refuses this client", Status::authorized, "Access denied", Status::denied,
         DictationHUDState::error("Mic error: Access denied"), std::string(DictationManager::microphoneNeededMessage)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.microphone.current = row.known;
        f.microphone.systemNow = row.serverSaysThen;
        if (row.captureFailure) {
            // One failure for every start the recorder tries. With one fewer the last try would
            // succeed, and the panel would show listening instead of the error.
            f.microphoneEngine->failNextStarts(
                std::deque<platform::AudioEngineError>(AudioRecorder::engineStartAttempts, {6, *row.captureFailure}));
        }
        f.press();
        // The pauses lie between the tries, so there is one fewer than there are tries: three
        // tries, for example, would have two pauses.
        f.advance(AudioRecorder::engineStartRetryPause * (AudioRecorder::engineStartAttempts - 1));
        EXPECT_EQ(f.hud(), row.shown);
        EXPECT_EQ(f.microphone.requests, 0);
        // Only a failed capture has the state read again; a capture that goes ahead leaves it
        // alone.
        EXPECT_EQ(f.microphone.refreshes, row.captureFailure ? 1 : 0);
        f.release();
        f.advance(2s);
        // The refresh turned the known state from authorized to denied, so this press is refused
        // up front and its message differs from the first one. An unavailable server would not be
        // refused, as the third row shows.
        if (row.nextPress) {
            f.press();
            EXPECT_EQ(f.hud(), DictationHUDState::error(*row.nextPress));
            f.release();
        }
    }
}

// The limit goes by the clock and not by the samples: only 3 s of audio are fed while 360 s pass.
// The countdown covers the last minute.
TEST(DictationManagerTest, ARecordingStopsItselfAtTheLimitAfterCountingDown)
{
    DictationFixture f;
    platform::LogCapture log;
    f.press();
    f.microphoneEngine->pushSamples(tone(threeSeconds));
    // At 299 s there is no countdown yet. One second later, at 300 s, 60 s are left and it starts
    // at 1:00; at 359 s it reads 0:01, and at 360 s it is cleared as the recording stops.
    f.advance(299s);
    EXPECT_EQ(f.manager->recordingLimitText.get(), "");
    f.advance(1s);
    EXPECT_EQ(f.manager->recordingLimitText.get(), "Auto-stop in 1:00");
    f.advance(59s);
    EXPECT_EQ(f.manager->recordingLimitText.get(), "Auto-stop in 0:01");
    f.advance(1s);
    EXPECT_EQ(f.manager->recordingLimitText.get(), "");
    EXPECT_TRUE(log.contains("[Dictation] Recording auto-stopped at 360s; transcribing accumulated samples"));
    EXPECT_NE(f.hud().kind, DictationHUDState::Case::listening);
    f.release(); // the key's own release comes late and changes nothing
    f.advance(30s);
    // One record shows both that the stop at the limit kept the audio and that the late release
    // did not start or store another dictation.
    EXPECT_EQ(f.records().size(), 1u);
}

// Checks that a cancelled cloud step leaves no failure behind. The second recording has to stop
// before the first one's cloud wait times out at 9 s, or that record would be marked failed: 1 s +
// 6.45 s + 1 s puts the second stop at 8.45 s.
TEST(DictationManagerTest, TheNextStoppedRecordingCancelsThePreviousDictationsCloudWork)
{
    DictationFixture f;
    f.cloud.transcribeDelay = 30s;
    f.dictate(threeSeconds);
    f.advance(1s);
    // A press during the improving stage must neither start a recording nor disturb the dictation
    // under way, so the panel keeps its state.
    f.press(); // while the first one still improves: ignored
    EXPECT_EQ(f.hud().kind, DictationHUDState::Case::improving);
    f.release();
    f.advance(6450ms); // the deadline pastes the first one's local text
    ASSERT_EQ(f.records().size(), 1u);
    const std::string first = f.records()[0].id;
    f.advance(1s); // its result panel closes

    // Gives the second dictation a local text of its own, so that a paste of the wrong text would
    // be noticed. Its cloud answers after 2 s and wins.
    f.engine->result.rawText = "second dictation";
    f.cloud.transcribeDelay = 2s;
    f.dictate(threeSeconds);
    f.advance(60s);

    const auto records = f.records();
    ASSERT_EQ(records.size(), 2u);
    // Finds the first record by its id, so the test does not depend on the order in which the
    // history is returned.
    for (const TranscriptionRecord& record : records) {
        if (record.id == first) {
            EXPECT_EQ(record.groqStatus, GroqStatus::pending) << "its cloud work was cancelled, not failed";
            EXPECT_FALSE(record.groqFailReason);
        } else {
            EXPECT_EQ(record.groqNormalizedText, "Hello from the cloud.");
        }
    }
    EXPECT_EQ(f.clipboard(), "Hello from the cloud.");
    EXPECT_EQ(f.keystrokes(), 2u);
}

// Breaks the database after start-up and checks that the user still gets the text, and that the
// audio file outlives the record that could not be written.
TEST(DictationManagerTest, AFailedSaveIsReportedButTheRecordingAndThePasteGoOn)
{
    DictationFixture f;
    sqlite3* db = nullptr;
    // Opens a second connection to the same database file and drops the table under the
    // controller's own connection. It is closed again before the dictation begins, so that the
    // save fails for want of the table and not because of a lock.
    ASSERT_EQ(sqlite3_open(f.database->path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE transcriptionRecord", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    platform::LogCapture log;

    f.dictate(threeSeconds);
    f.advance(2s);

    EXPECT_TRUE(log.contains("[Dictation] CRITICAL: corpus save failed, record lost: "));
    EXPECT_EQ(f.clipboard(), "Hello from the cloud.");
    // Exactly one notice comes on this road, although no record was written; the successful
    // dictation earlier in these tests expects at least two.
    EXPECT_EQ(f.recordsDidChange, 1);
    // Counts the entries of the recordings folder. Every fixture has its own temporary root, so
    // the one file can only come from this dictation.
    const auto wavs = std::distance(fs::directory_iterator(AudioStorage::audioDir()), fs::directory_iterator());
    EXPECT_EQ(wavs, 1);
}

// With text selected, the speech is an instruction and not something to paste. Whichever
// transcript arrives first, local or cloud, is sent with the selection to the rewrite, and its
// answer replaces the selection.
TEST(DictationManagerTest, VoiceEditRewritesTheSelectionWithTheFirstInstruction)
{
    struct Row {
        const char* why;
        // Decides the race against the local engine's 1 s: at 2 s the local text comes first, at
        // 500 ms the cleaned cloud text does.
        platform::Clock::Duration cloudDelay;
        std::optional<std::string> editFailure;
        // What the rewrite returns. A text of blanks alone must count as a failure, since pasting
        // it would wipe out the selection.
        std::string edited;
        std::string instruction;
        std::optional<std::string> shown; // an error, else the edited text
    };
    const Row rows[] = {
        {"the local transcript comes first", 2s, {}, "The rewritten selection.", std::string(localText), {}},
        {"the cleaned cloud text comes first", 500ms, {}, "The rewritten selection.", "Hello from the cloud.", {}},
        {"a failed rewrite says so", 2s, "no provider answered", "", std::string(localText),
         "Edit failed: no provider answered"},
        {"a blank rewrite would delete the selection: it says so instead", 2s, {}, " \n", std::string(localText),
         "Edit failed: the service returned no text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.selectInFocusedField("the selected words");
        f.cloud.transcribeDelay = row.cloudDelay;
        f.cloud.editFailure = row.editFailure;
        f.cloud.edited = row.edited;

        f.press();
        // The state shows as soon as the key goes down, so the selection is read at the press; it
        // has to be set before.
        EXPECT_EQ(f.hud(), DictationHUDState::listeningEdit("the selected words"));
        f.microphoneEngine->pushSamples(tone(threeSeconds));
        f.release();
        // Local text after 1 s and the rewrite 0.5 s later make 1.5 s. With the cloud first it is
        // 0.5 s + 0.5 s = 1 s, so the same wait covers every row.
        f.advance(1500ms + PasteService::keystrokeDelay);

        ASSERT_EQ(f.cloud.edits.size(), 1u);
        EXPECT_EQ(f.cloud.edits[0], std::make_pair(std::string("the selected words"), row.instruction));
        if (row.shown) {
            // Looks through all the states shown so far, as the current one may already have moved
            // on.
            EXPECT_TRUE(f.showed(DictationHUDState::error(*row.shown)));
            EXPECT_FALSE(f.clipboard());
        } else {
            EXPECT_EQ(f.clipboard(), row.edited);
            EXPECT_TRUE(f.showed(DictationHUDState::result(row.edited, false, std::nullopt)));
        }
        f.advance(60s);
        EXPECT_TRUE(f.records().empty()) << "a voice edit stores nothing";
    }
}

// The panel's states are set by hand, then the engine and each button act on them. The three
// counters show which callbacks ran, apart from what the panel displays.
TEST(DictationManagerTest, ModelPanelFollowsTheEngineAndTheButtons)
{
    DictationFixture f;
    int requested = 0;
    int declined = 0;
    int retried = 0;
    f.manager->onDownloadModelRequested = [&] { ++requested; };
    f.manager->onDownloadModelDeclined = [&] { ++declined; };
    f.manager->retryModelLoad = [&] { ++retried; };

    f.manager->modelStatusState = ModelStatusState::downloading(0.5);
    // Attaching a loaded engine ends the download display: the panel says ready and hides itself
    // within 2 s.
    f.manager->attachEngine(f.engine);
    EXPECT_EQ(f.manager->modelStatusState.get(), ModelStatusState::ready());
    f.advance(2s);
    EXPECT_EQ(f.manager->modelStatusState.get(), ModelStatusState::hidden());

    f.manager->modelStatusState = ModelStatusState::downloading(0.1);
    f.manager->startModelDownload(); // not a consent panel: unchanged, but still asked for
    EXPECT_EQ(f.manager->modelStatusState.get(), ModelStatusState::downloading(0.1));
    f.manager->modelStatusState = ModelStatusState::downloadConsent();
    f.manager->startModelDownload();
    EXPECT_EQ(f.manager->modelStatusState.get(), ModelStatusState::hidden());
    f.manager->declineModelDownload();
    EXPECT_EQ(f.manager->localModelStatus.get(), LocalModelStatus::notInstalled());
    f.manager->retryModelLoadTapped();
    // Both calls to start a download count, including the one that left the panel unchanged.
    EXPECT_EQ(requested, 2);
    EXPECT_EQ(declined, 1);
    EXPECT_EQ(retried, 1);
}

} // namespace
} // namespace tarnwell::test

namespace tarnwell::test {
namespace {

// Speech in tenths of a second: true is a tone, false silence; the clock moves with the audio.
void speak(DictationFixture& f, const std::vector<std::pair<bool, int>>& pattern)
{
    // Feeds 1600 samples, 0.1 s of sound, then moves the clock by the same 0.1 s, so that pauses
    // last as long in the audio as on the clock. A 440 Hz tone makes 44 whole turns in that time,
    // so buffers that each begin at sample zero join without a jump.
    for (const auto& [voiced, tenths] : pattern) {
        for (int i = 0; i < tenths; ++i) {
            std::vector<float> buffer = tone(1600);
            if (!voiced) {
                // A pause is silence of full length and not missing audio, so it still takes up
                // its time in the recording.
                std::fill(buffer.begin(), buffer.end(), 0.0f);
            }
            f.microphoneEngine->pushSamples(buffer);
            f.advance(100ms);
        }
    }
}

// 1 s of speech, a pause, 1 s of speech, a pause, 0.5 s of speech: two segments close while the
// key is held and the tail is the third.
const std::vector<std::pair<bool, int>> threePhrases = {{true, 10}, {false, 6}, {true, 10}, {false, 6}, {true, 5}};

// With the setting on, each phrase is sent as a chunk of its own and the joined text is cleaned
// up. If a chunk fails, all are blank or they take too long, the whole recording is sent instead,
// and the dictation still ends in one paste and one record.
TEST(DictationManagerTest, ChunkedDictationSendsSegmentsWhileSpeakingAndPastesTheJoinedCleanUp)
{
    struct Row {
        const char* why;
        // Numbers of the transcription calls, counted from 0: the 1 in the second row is the
        // second phrase, sent while the key is still held.
        std::set<std::size_t> failingCalls;
        std::vector<std::string> transcripts;
        // Shared by the three chunks. At 2 s they arrive in time; at 9 s they are still out when
        // the 8 s wait ends.
        platform::Clock::Duration chunkDelay;
        std::string pasted;
        std::string pathLabel;
    };
    const Row rows[] = {
        {"every chunk arrives", {}, {"one", "two", "three"}, 2s, "One, two, three.", "A+ 3c"},
        {"one failed chunk falls back to the whole recording",
         {1},
         {"one", "two", "three"},
         2s,
         "Hello from the cloud.",
         "cloud"},
        {"blank chunks fall back", {}, {" ", "", "\n"}, 2s, "Hello from the cloud.", "cloud"},
        {"chunks still pending after 8 s fall back", {}, {"one", "two", "three"}, 9s, "Hello from the cloud.", "cloud"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.defaults.set(DictationManager::aplusEnabledKey, true);
        f.cloud.transcripts = row.transcripts;
        f.cloud.failingCalls = row.failingCalls;
        // Calls 0 to 2 are the chunks. Call 3 happens only on the fallback, carries the whole
        // recording and takes 2 s. No fourth transcript is scripted, so that call returns the
        // default cloud text.
        f.cloud.delays = {row.chunkDelay, row.chunkDelay, row.chunkDelay, 2s};
        f.cloud.cleaned = {"One, two, three.", std::nullopt};

        f.press();
        speak(f, threePhrases);
        EXPECT_EQ(f.cloud.transcribeCalls, 2u) << "two segments sent while the key is held";
        // The scripted clean-up gives back the same text whatever it is sent, so the fallback rows
        // swap in theirs here, before the release lets the final clean-up run.
        if (row.pasted != "One, two, three.") {
            f.cloud.cleaned = {"Hello from the cloud.", std::nullopt};
        }
        f.release();
        // Covers the slowest road, the 8 s wait for the chunks and then 2 s for the whole
        // recording.
        f.advance(30s);

        EXPECT_EQ(f.clipboard(), row.pasted);
        EXPECT_TRUE(f.showed(DictationHUDState::result(row.pasted, false, row.pathLabel)));
        const auto records = f.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].groqStatus, GroqStatus::normalized);
        // The joined transcript, with single spaces between the chunks, exists only on the chunked
        // road.
        if (row.pathLabel == "A+ 3c") {
            EXPECT_EQ(records[0].groqText, "one two three");
        }
        EXPECT_EQ(f.keystrokes(), 1u);
    }
}

// Two recordings with one controller: the first is dropped with chunking on, the second made with
// chunking off. The second must not reach the segmenter that the first one set up.
TEST(DictationManagerTest, ARecordingTooShortOrWithoutTheSettingSendsNoChunks)
{
    DictationFixture f;
    f.defaults.set(DictationManager::aplusEnabledKey, true);
    f.press();
    // 4000 samples are 0.25 s, below the 0.3 s that a recording has to exceed.
    f.microphoneEngine->pushSamples(tone(4000));
    f.release(); // dropped: its chunk set-up goes with it

    f.defaults.set(DictationManager::aplusEnabledKey, false);
    f.press();
    speak(f, threePhrases);
    // The same phrases and pauses sent two segments by this point in the test before, so none here
    // shows that the setting was followed.
    EXPECT_EQ(f.cloud.transcribeCalls, 0u) << "the old segmenter is not fed by the next recording";
    f.release();
    f.advance(30s);
    EXPECT_EQ(f.cloud.transcribeCalls, 1u) << "the default road sends the whole recording once";
    EXPECT_TRUE(f.showed(DictationHUDState::result("Hello from the cloud.", false, std::string("cloud"))));
}

} // namespace
} // namespace tarnwell::test

namespace tarnwell::test {
namespace {

// Offline, the local transcript is the only possible instruction. When the engine cannot give one,
// the panel says so, and neither a rewrite nor a paste is tried.
TEST(DictationManagerTest, OfflineVoiceEditUsesTheLocalInstructionOnlyAndSaysWhyItCannot)
{
    struct Row {
        const char* why;
        bool modelLoaded;
        std::optional<std::string> shown; // an error, else the edited text is pasted
    };
    const Row rows[] = {
        {"the local transcript is the instruction", true, {}},
        {"no model while offline: neither road is there", false, std::string(DictationManager::unavailableMessage)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        f.center.post(std::string(NetworkMonitor::statusChanged), false);
        f.main.runUntilIdle();
        f.selectInFocusedField("the selected words");

        // The model still counts as loaded here. Unloading it before the press would have the
        // press refused with the model panel, and the failure during transcription would never be
        // reached.
        f.press();
        f.microphoneEngine->pushSamples(tone(threeSeconds));
        f.release();
        // Loaded or not, the engine was attached, so the start is allowed; it fails at transcription.
        f.engine->loaded = row.modelLoaded;
        // 1 s for the local transcript and 0.5 s for the rewrite. The scripted engine looks at
        // `loaded` only after its delay, so a model unloaded after the release makes it throw.
        f.advance(1500ms);

        EXPECT_EQ(f.cloud.transcribeCalls, 0u) << "offline: no cloud racer";
        if (row.shown) {
            EXPECT_TRUE(f.showed(DictationHUDState::error(*row.shown)));
            EXPECT_TRUE(f.cloud.edits.empty());
            EXPECT_FALSE(f.clipboard());
        } else {
            ASSERT_EQ(f.cloud.edits.size(), 1u);
            EXPECT_EQ(f.cloud.edits[0].second, std::string(localText));
        }
        f.advance(60s);
        EXPECT_TRUE(f.records().empty());
    }
}

} // namespace

// The target took the keystroke but never fetched the clipboard: the dictation is not claimed as
// pasted; the panel tells the user to paste it, and the record stays.
TEST(DictationManagerTest, APasteTheTargetNeverFetchedIsReportedAndTheRecordIsKept)
{
    // Takes away the read that the fixture simulates on each keystroke: the keystroke is still
    // posted, but nobody fetches the text.
    DictationFixture f;
    f.poster.onPost = nullptr;
    platform::LogCapture log;

    f.dictate(threeSeconds);
    // Covers the 2 s of the cloud and the wait for a fetch. The panel may have closed by then, so
    // the checks below look through its history.
    f.advance(10s);

    EXPECT_TRUE(f.showed(DictationHUDState::error(std::string(DictationManager::notPastedMessage))));
    EXPECT_FALSE(f.showed(DictationHUDState::result("Hello from the cloud.", false, std::string("cloud"))));
    EXPECT_FALSE(log.contains("result pasted"));
    EXPECT_TRUE(log.contains("was not pasted; it waits on the clipboard"));
    EXPECT_EQ(f.clipboard(), "Hello from the cloud.") << "the text waits for the user's own paste";
    EXPECT_EQ(f.records().size(), 1u);
}

// A clipboard manager took the clipboard just after the text was placed, before the keystroke
// (copying the selection to it): the user's own paste would bring the manager's content, so the
// panel never says to paste it; it says where the text is, which only a dictation's record keeps.
TEST(DictationManagerTest, AClipboardTakenBeforeThePasteIsReportedWithoutPasteItYourself)
{
    // The two rows differ in where the text can still be found. A dictation has a record, so its
    // message adds the note about History; a voice edit stores none, so its message must not
    // promise one.
    const struct {
        const char* why;
        bool voiceEdit;
        std::string shown;
        std::size_t records;
    } rows[] = {
        {"a dictation is in History", false,
         std::string(DictationManager::clipboardTakenMessage) + std::string(DictationManager::inHistoryNote), 1},
        {"a voice edit's rewrite is kept nowhere", true, std::string(DictationManager::clipboardTakenMessage), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        if (row.voiceEdit) {
            f.selectInFocusedField("the selected words");
        }
        const platform::Pasteboard::Contents managers = {
            platform::PasteboardRepresentation::bytes("UTF8_STRING", "the selected words")};
        // Taken before the dictation, so that the first difference marks the moment the text is
        // placed.
        const auto unplaced = f.pasteboard.changeCount();

        f.dictate(threeSeconds);
        // Moves in steps of 1 ms to stop right after the text is placed, while the keystroke is
        // still to come. One large step would run past both. The bound of 10000 steps, 10 s, keeps
        // a missing paste from looping for ever.
        for (int step = 0; step < 10000 && f.pasteboard.changeCount() == unplaced; ++step) {
            f.advance(1ms);
        }
        ASSERT_NE(f.pasteboard.changeCount(), unplaced) << "the text was never placed";
        f.pasteboard.simulateCopyByAnotherApplication(managers);
        f.advance(10s);

        // Once the clipboard holds something else, the keystroke is held back, since it would
        // paste that content.
        EXPECT_EQ(f.keystrokes(), 0u);
        EXPECT_TRUE(f.showed(DictationHUDState::error(row.shown)));
        EXPECT_FALSE(f.showed(DictationHUDState::error(std::string(DictationManager::notPastedMessage))));
        // The other application's content stays: the controller neither puts its own text back nor
        // restores an older clipboard over it.
        EXPECT_EQ(f.clipboard(), "the selected words");
        EXPECT_EQ(f.records().size(), row.records);
    }
}

// Taken just after the keystroke, the clipboard may have given the target the other application's
// content: the panel says to check the field, or for a voice edit that the selection may have been
// replaced, so that the user looks and undoes it; never that the text was not pasted.
TEST(DictationManagerTest, AClipboardTakenJustAfterTheKeystrokeSaysToCheckTheField)
{
    // A dictation's message adds the note about History, while a voice edit has its own message
    // about the selection and leaves no record.
    const struct {
        const char* why;
        bool voiceEdit;
        std::string shown;
        std::size_t records;
    } rows[] = {
        {"a dictation is in History", false,
         std::string(DictationManager::clipboardTakenAfterKeystrokeMessage) +
             std::string(DictationManager::inHistoryNote),
         1},
        {"a voice edit may have replaced the selection", true,
         std::string(DictationManager::selectionMayBeReplacedMessage), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        if (row.voiceEdit) {
            f.selectInFocusedField("the selected words");
        }
        const platform::Pasteboard::Contents others = {
            platform::PasteboardRepresentation::bytes("UTF8_STRING", "another application's")};
        // The target asks for the clipboard as the keystroke arrives and gets the other content.
        f.poster.onPost = [&f, &others](const platform::KeyChord&) {
            // Takes the place of the fixture's read on the keystroke. Because it runs as the key
            // is posted, the clipboard changes hands after the point where the keystroke could
            // still be held back.
            f.pasteboard.simulateCopyByAnotherApplication(others);
        };

        f.dictate(threeSeconds);
        f.advance(10s);

        EXPECT_EQ(f.keystrokes(), 1u);
        EXPECT_TRUE(f.showed(DictationHUDState::error(row.shown)));
        // The message for a take before the keystroke must not appear, either alone or with the
        // note about History, which is why both forms are checked.
        EXPECT_FALSE(f.showed(DictationHUDState::error(std::string(DictationManager::clipboardTakenMessage))));
        EXPECT_FALSE(f.showed(DictationHUDState::error(std::string(DictationManager::clipboardTakenMessage) +
                                                       std::string(DictationManager::inHistoryNote))));
        EXPECT_EQ(f.clipboard(), "another application's");
        EXPECT_EQ(f.records().size(), row.records);
    }
}

// A client keeping the selections in step re-owned the clipboard with the very text before the
// keystroke, so the target's fetch, if one came, went to that client: no paste was seen. The panel
// says to check the field (for a voice edit, the selection) and to paste the text by hand if it is
// not there; the text waits on the clipboard as when no fetch came, and the user's clipboard comes
// back after that. Another application taking the clipboard meanwhile turns the panel to what a take
// after the keystroke says, since the target may have pasted what it put there.
TEST(DictationManagerTest, AKeystrokeWhoseFetchAnotherApplicationServedSaysToCheckTheField)
{
    const std::string takenAfterKeystroke = std::string(DictationManager::clipboardTakenAfterKeystrokeMessage) +
                                            std::string(DictationManager::inHistoryNote);
    // Each kind of dictation runs twice: once with the clipboard left alone afterwards, once with
    // another application taking it while the panel is up.
    const struct {
        const char* why;
        bool voiceEdit;
        std::string shown;
        std::optional<std::string> shownOnTake; // none: nothing takes the clipboard
    } rows[] = {
        {"a dictation", false, std::string(DictationManager::pasteUnseenMessage), std::nullopt},
        {"a voice edit", true, std::string(DictationManager::editPasteUnseenMessage), std::nullopt},
        {"a dictation whose clipboard another application then takes", false,
         std::string(DictationManager::pasteUnseenMessage), takenAfterKeystroke},
        {"a voice edit whose clipboard another application then takes", true,
         std::string(DictationManager::editPasteUnseenMessage),
         std::string(DictationManager::selectionMayBeReplacedMessage)},
    };
    const std::string usersWords = "the user's words";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        if (row.voiceEdit) {
            f.selectInFocusedField("the selected words");
        }
        // Has to equal the placed text exactly. Any other text would count as foreign content, and
        // the keystroke would then be held back.
        const std::string text = row.voiceEdit ? "The rewritten selection." : "Hello from the cloud.";
        f.pasteboard.simulateCopyByAnotherApplication(platform::textContents(usersWords));
        // Read after the user's own copy; taken before it, the loop below would end at once, with
        // nothing placed.
        const auto unplaced = f.pasteboard.changeCount();

        f.dictate(threeSeconds);
        for (int step = 0; step < 10000 && f.pasteboard.changeCount() == unplaced; ++step) {
            f.advance(1ms);
        }
        ASSERT_NE(f.pasteboard.changeCount(), unplaced) << "the text was never placed";
        f.pasteboard.simulateCopyByAnotherApplication(platform::textContents(text));
        // The keystroke still goes out, unlike after a take by foreign content, because the
        // clipboard holds the right text whoever owns it.
        f.advance(PasteService::keystrokeDelay);

        EXPECT_EQ(f.keystrokes(), 1u);
        EXPECT_EQ(f.hud(), DictationHUDState::error(row.shown));
        if (row.shownOnTake) {
            f.advance(1s);
            f.pasteboard.simulateCopyByAnotherApplication(
                {platform::PasteboardRepresentation::bytes("UTF8_STRING", "another application's")});
            // One poll is enough for the controller to notice the new content and change the
            // panel.
            f.advance(PasteService::takenPollInterval);
            EXPECT_EQ(f.hud(), DictationHUDState::error(*row.shownOnTake));
        }
        f.advance(10s);
        // Searches for any result state, whatever its text, at any time in this dictation: showing
        // one would claim a paste that was not seen.
        EXPECT_TRUE(std::ranges::none_of(f.hudHistory, [](const DictationHUDState& state) {
            return state.kind == DictationHUDState::Case::result;
        })) << "the paste was not seen";
        EXPECT_EQ(f.records().size(), row.voiceEdit ? 0u : 1u);
        if (!row.shownOnTake) {
            EXPECT_EQ(f.clipboard(), text) << "the text is there to paste by hand";
            // The text stays on the clipboard for a limited time only; after that the words the
            // user had copied before the dictation are put back.
            f.advance(PasteService::unfetchedHoldLimit);
            EXPECT_EQ(f.clipboard(), usersWords);
        }
    }
}

// "Paste it yourself" holds only while the text is on the clipboard: another application taking
// the clipboard while the panel says so changes the panel to say that, as when it was taken before
// the paste, and the user's own paste would bring that application's content. A manager keeping
// the selections in step, re-owning it with the very text, takes nothing: a paste brings the text.
TEST(DictationManagerTest, TheClipboardTakenWhileThePanelSaysPasteItYourselfChangesThePanel)
{
    const std::string others = "another application's";
    // `copied` is what the other application puts on the clipboard. In the last row it equals the
    // dictated text, so the panel must keep its message.
    const struct {
        const char* why;
        bool voiceEdit;
        std::string copied;
        std::string shown;
    } rows[] = {
        {"a dictation is in History", false, others,
         std::string(DictationManager::clipboardTakenMessage) + std::string(DictationManager::inHistoryNote)},
        {"a voice edit's rewrite is kept nowhere", true, others, std::string(DictationManager::clipboardTakenMessage)},
        {"a manager re-owning it with the very text took nothing", false, "Hello from the cloud.",
         std::string(DictationManager::notPastedMessage)},
    };
    const DictationHUDState pasteItYourself = DictationHUDState::error(std::string(DictationManager::notPastedMessage));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        if (row.voiceEdit) {
            f.selectInFocusedField("the selected words");
        }
        f.poster.onPost = nullptr; // the target ignores the keystroke

        f.dictate(threeSeconds);
        // Waits for the panel and not for the clipboard, so steps of 10 ms are fine enough; 1000
        // of them allow 10 s.
        for (int step = 0; step < 1000 && f.hud() != pasteItYourself; ++step) {
            f.advance(10ms);
        }
        ASSERT_EQ(f.hud(), pasteItYourself);
        // Lets time pass with the clipboard untouched, to show that the later change comes from
        // the take and not from the panel's age.
        f.advance(600ms);
        EXPECT_EQ(f.hud(), pasteItYourself) << "nothing took the clipboard yet";
        f.pasteboard.simulateCopyByAnotherApplication(platform::textContents(row.copied));
        f.advance(PasteService::takenPollInterval);
        EXPECT_EQ(f.hud(), DictationHUDState::error(row.shown));
        // One full display time after the take the panel is gone in every row, whether its message
        // changed or not.
        f.advance(DictationManager::errorDisplay);
        EXPECT_EQ(f.hud(), DictationHUDState::hidden());
    }
}

// The push ends at the first key let go; the paste waits until the user has let go of the rest of
// the hotkey, whichever road produced the text and whichever shortcut the user chose.
TEST(DictationManagerTest, ThePasteWaitsUntilTheWholeHotkeyIsLetGo)
{
    // The key and the modifiers still held are given apart, since a user may let go of either
    // first. Both must be up before anything is pasted.
    struct Row {
        const char* why;
        std::optional<platform::KeyboardShortcut> shortcut; // none: the default Super+period
        bool voiceEdit;
        std::optional<std::string> stillHeldKey;
        platform::ModifierFlags stillHeldModifiers;
        // Counted from the release: 2 s for the cloud text, or 1 s for the local transcript and
        // 0.5 s for the rewrite.
        platform::Clock::Duration textReadyAt;
        std::string pasted;
    };
    const Row rows[] = {
        {"Super let go last", {}, false, {}, platform::ModifierFlags::super, 2s, "Hello from the cloud."},
        {"the period let go last", {}, false, "period", platform::ModifierFlags::none, 2s, "Hello from the cloud."},
        {"a voice edit waits too", {}, true, {}, platform::ModifierFlags::super, 1500ms, "The rewritten selection."},
        {"the user's own shortcut is the one waited for",
         platform::KeyboardShortcut{"d", platform::ModifierFlags::control | platform::ModifierFlags::alt}, false, {},
         platform::ModifierFlags::alt, 2s, "Hello from the cloud."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DictationFixture f;
        if (row.shortcut) {
            // Has to come before the press, because the fixture's `press` and `release` send
            // whatever shortcut the registry holds at that time.
            f.hotkeys.setShortcut(dictationHotkey, *row.shortcut);
        }
        if (row.voiceEdit) {
            f.selectInFocusedField("the selected words");
        }
        // What is physically held is kept apart from the hotkey events: the fixture's `press` and
        // `release` go to the grabber and leave this state alone, so the test sets the held keys
        // itself.
        auto& keyboard = f.desktop.keyboard;
        f.press();
        f.microphoneEngine->pushSamples(tone(threeSeconds));
        if (row.stillHeldKey) {
            keyboard.press(*row.stillHeldKey);
        }
        keyboard.press(row.stillHeldModifiers);
        f.release(); // the first key let go ends the push

        // The text has been ready for a whole second, yet even the clipboard is untouched: placing
        // it waits for the keys too, not just the keystroke.
        f.advance(row.textReadyAt + 1s);
        EXPECT_EQ(f.keystrokes(), 0u);
        EXPECT_FALSE(f.clipboard());
        if (row.stillHeldKey) {
            keyboard.release(*row.stillHeldKey);
        }
        keyboard.release(row.stillHeldModifiers);
        // The keys are polled, so letting go is noticed within one poll interval; the usual delay
        // before the keystroke comes on top.
        f.advance(PasteService::releasePollInterval + PasteService::keystrokeDelay);
        EXPECT_EQ(f.keystrokes(), 1u);
        EXPECT_EQ(f.clipboard(), row.pasted);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::result);
    }
}

// Still held past the bound: no keystroke that the held key would misdirect; the text waits on the
// clipboard and the panel says to paste it, as for any paste that did not arrive.
TEST(DictationManagerTest, AHotkeyHeldPastTheBoundLeavesTheTextOnTheClipboardToPasteByHand)
{
    // Super is pressed on the simulated keyboard and never let go, so the wait can only end at its
    // limit.
    DictationFixture f;
    f.press();
    f.microphoneEngine->pushSamples(tone(threeSeconds));
    f.desktop.keyboard.press(platform::ModifierFlags::super);
    f.release();

    // The text is ready at 2 s, and the wait for the keys begins there. The keystroke delay is
    // added so that a keystroke sent by mistake would be counted below.
    f.advance(2s + PasteService::releaseWaitLimit + PasteService::keystrokeDelay);

    EXPECT_EQ(f.hud(), DictationHUDState::error(std::string(DictationManager::notPastedMessage)));
    EXPECT_EQ(f.keystrokes(), 0u);
    EXPECT_EQ(f.clipboard(), "Hello from the cloud.");
    EXPECT_EQ(f.records().size(), 1u);
}

} // namespace tarnwell::test
