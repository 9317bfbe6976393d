/*
 * Drives the edit-capture engine through whole watches on a manual clock and an in-memory desktop.
 * A paste opens a session, a second look at the field 0.5 s later starts the watch, and then a
 * timer, a desktop event or the next paste ends it. The tests change the field in between and read
 * the outcome in two places: the stored record and the counters in the user defaults. Order
 * matters throughout, because a change made before the second look decides whether a watch starts,
 * while a later one counts as the user's edit.
 */
#include "TarnwellMac/tests/App/DictationFixture.hpp"
#include "TarnwellMac/tests/App/EditCaptureFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwell::test {
namespace {

using Map = platform::UserDefaults::IntegerMap;

// Follows one watch from start to end. The paste is observed at 0.5 s, the poll at 5.5 s finds the
// new text, and 25 quiet seconds after that the watch ends at 30.5 s.
TEST(EditCaptureEngineTest, ACorrectionOfThePastedSpanIsStoredWithItsDistanceOnceTheFieldGoesQuiet)
{
    EditCaptureFixture f;
    f.pasteAndObserve("hello");
    EXPECT_EQ(f.started(), 1);
    EXPECT_EQ(f.keys.installedMonitors(), 1u);
    EXPECT_EQ(f.accessibility.focusObservers(), 1u);

    // The part before the paste stays as it was, since it is what locates the pasted span:
    // whatever follows "Dear team, " is taken as the edited text.
    f.field->text = "Dear team, help";
    // The 5 s poll sees the edit and restarts the 25 s idle timer.
    f.advance(29s);
    EXPECT_EQ(f.record().observationEndReason, std::nullopt) << "still watching";
    // Moves the clock from 29.5 s to 30.5 s, the first moment at which the restarted idle timer
    // may fire. Without the restart the watch would have ended at 25.5 s.
    f.advance(1s);

    const TranscriptionRecord record = f.record();
    EXPECT_EQ(record.observedEditedText, "help");
    ASSERT_TRUE(record.observedEditDistanceRatio);
    // From "hello" to "help" takes two edits, one replaced and one dropped letter. Divided by the
    // longer length, 5, that gives 0.4.
    EXPECT_DOUBLE_EQ(*record.observedEditDistanceRatio, 0.4);
    EXPECT_EQ(record.observationEndReason, "idleTimeout");
    EXPECT_EQ(record.observationEndedAt, f.clock.wallNow());
    // The fixture saves the record with a sync status of its own, so a save that marked it for
    // upload would show up here.
    EXPECT_EQ(record.syncStatus, f.stored.syncStatus) << "an observed edit is no change to upload";
    EXPECT_EQ(record.updatedAt, f.stored.updatedAt);
    EXPECT_EQ(f.ended(), (Map{{"idleTimeout", 1}}));
    EXPECT_EQ(f.counted(EditCaptureTelemetry::ratioBucketsKey), (Map{{"midConfidence", 1}}));
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 1 started, 1 completed");
    EXPECT_EQ(f.accessibility.focusObservers(), 0u) << "the focus observer lives as long as its session";
}

// A session can fail at two points: when it begins, before the text lands, or at the look 0.5 s
// later. Both count as aborted, not as started or ended.
TEST(EditCaptureEngineTest, ARefusedOrAbandonedWatchIsCountedUnderItsReasonAndLeavesTheRecordAlone)
{
    using Setup = std::function<void(EditCaptureFixture&)>;
    const Setup nothing = [](EditCaptureFixture&) {};
    struct Row {
        std::string why;
        Setup beforePaste;
        Setup afterPaste;
        std::string counter;
    };
    // The first setup prepares the desktop before the session begins, the second changes the field
    // after the text has landed but before the second look. In each row just one of them does
    // something, so the counter can be traced to a single cause.
    const std::vector<Row> rows = {
        {"accessibility is not trusted", [](auto& f) { f.accessibility.trusted = false; }, nothing,
         "axUnavailable.permissionDenied"},
        {"no window is active", [](auto& f) { f.workspace.activate(std::nullopt); }, nothing,
         "denylisted.noFrontmostApp"},
        {"a password manager is frontmost",
         [](auto& f) {
             // Keeps the editor's process id and changes only the identifier. The focused field
             // still belongs to the active process, so a process mismatch cannot be what refuses
             // the session.
             auto manager = EditCaptureFixture::editor();
             manager.bundleIdentifier = "com.bitwarden.desktop";
             f.workspace.activate(manager);
         },
         nothing, "denylisted"},
        {"a window without a class cannot be checked against the denylist",
         [](auto& f) {
             auto unnamed = EditCaptureFixture::editor();
             unnamed.bundleIdentifier.reset();
             f.workspace.activate(unnamed);
         },
         nothing, "denylisted"},
        {"nothing has the focus", [](auto& f) { f.accessibility.setFocusedElement(nullptr); }, nothing,
         "axUnavailable.noFocusedElement"},
        {"the focused field belongs to another process", [](auto& f) { f.field->pid = 999; }, nothing,
         "axUnavailable.pidMismatch"},
        {"the focused field does not tell its process", [](auto& f) { f.field->pid.reset(); }, nothing,
         "axUnavailable.pidMismatch"},
        {"a password field is never read", [](auto& f) { f.field->secure = true; }, nothing, "secureField"},
        {"the field has no readable text", [](auto& f) { f.field->text.reset(); }, nothing,
         "axUnavailable.noReadableBaseline"},
        {"the paste did not reach the field", nothing, [](auto& f) { f.field->text = "Dear team, "; },
         "axUnavailable.noVisibleChange"},
        {"the field cannot be read after the paste", nothing, [](auto& f) { f.field->text.reset(); },
         "axUnavailable.afterReadFailed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EditCaptureFixture f;
        row.beforePaste(f);
        f.paste("hello");
        row.afterPaste(f);
        // 400 s is longer than the hard cap, so a watch that had started by mistake would have
        // ended by now and appear in the counters below.
        f.advance(400s);

        EXPECT_EQ(f.aborted(), (Map{{row.counter, 1}}));
        EXPECT_EQ(f.started(), 0);
        EXPECT_EQ(f.ended(), Map{});
        EXPECT_EQ(f.record().observationEndReason, std::nullopt);
        EXPECT_EQ(f.record().observationEndedAt, std::nullopt);
        EXPECT_EQ(f.keys.installedMonitors(), 0u) << "nothing listens for a session that never started";
        EXPECT_EQ(f.accessibility.focusObservers(), 0u);
    }
}

// Ending the old watch and starting a new one are separate decisions: the running watch ends even
// when the new paste does not qualify for one.
TEST(EditCaptureEngineTest, APasteWithTheSettingOffOrWithoutARecordEndsTheRunningWatchAndStartsNothing)
{
    struct Row {
        std::string why;
        bool enabled;
        std::optional<std::string> recordId;
    };
    for (const auto& row : std::vector<Row>{{"the user switched the setting off", false, "r2"},
                                            {"a voice edit has no record", true, std::nullopt}}) {
        SCOPED_TRACE(row.why);
        EditCaptureFixture f;
        f.pasteAndObserve("hello");
        f.defaults.set(EditCaptureTelemetry::enabledKey, row.enabled);
        // The fixture begins the session before it appends the text, so the old watch must end
        // with "hello" and not with "hello again".
        f.paste(" again", row.recordId);
        f.advance(400s);

        EXPECT_EQ(f.record().observationEndReason, "newDictation");
        EXPECT_EQ(f.record().observedEditedText, "hello");
        EXPECT_EQ(f.started(), 1);
        EXPECT_EQ(f.ended(), (Map{{"newDictation", 1}}));
        EXPECT_EQ(f.aborted(), Map{}) << "nothing is counted for a paste that is not watched";
    }
}

TEST(EditCaptureEngineTest, EachDesktopEventThatEndsAWatchStoresItsReasonExactlyOnce)
{
    using Event = std::function<void(EditCaptureFixture&)>;
    struct Row {
        std::string why;
        Event event;
        std::string reason;
        std::optional<std::string> observed;
    };
    // The observed text depends on the event. With the application still there, the span is read
    // and stored, but after a quit nothing is stored, even if the field still answers.
    const std::vector<Row> rows = {
        {"another application became active", [](auto& f) { f.workspace.activate(EditCaptureFixture::browser()); },
         "appSwitch", "hello"},
        {"the watched application quit and its field is gone",
         [](auto& f) {
             f.field->text.reset();
             f.workspace.terminate(EditCaptureFixture::editor());
         },
         "appTerminated", std::nullopt},
        {"the watched application quit while its field still answered during the teardown",
         [](auto& f) {
             // An empty field no longer holds the text before the span, which otherwise turns the
             // reason into "pasteOver". A quit has to keep its own reason instead.
             f.field->text = "";
             f.workspace.terminate(EditCaptureFixture::editor());
         },
         "appTerminated", std::nullopt},
        {"the system is going to sleep", [](auto& f) { f.workspace.sleep(platform::Workspace::willSleepNotification); },
         "systemSleep", "hello"},
        {"the screens went to sleep",
         [](auto& f) { f.workspace.sleep(platform::Workspace::screensDidSleepNotification); }, "systemSleep", "hello"},
        {"the focus moved to another field of the same application",
         [](auto& f) {
             f.accessibility.moveFocus(EditCaptureFixture::textField("To:"), EditCaptureFixture::editorPid);
         },
         "focusChange", "hello"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EditCaptureFixture f;
        f.pasteAndObserve("hello");
        // At 3.5 s neither the first poll, at 5.5 s, nor the idle timer has fired, so the event
        // alone can end the watch.
        f.advance(3s);
        row.event(f);
        f.main.runUntilIdle();
        EXPECT_EQ(f.record().observationEndReason, row.reason);
        EXPECT_EQ(f.record().observationEndedAt, f.clock.wallNow());
        EXPECT_EQ(f.record().observedEditedText, row.observed);

        // The session's timers, and a second event, find it ended.
        row.event(f);
        // Runs past the idle limit and the hard cap. A timer still acting for the ended session
        // would add a second count or another reason.
        f.advance(400s);
        EXPECT_EQ(f.ended(), (Map{{row.reason, 1}}));
        EXPECT_EQ(f.accessibility.focusObservers(), 0u);
    }
}

// A watch is tied to a process and a field, not to a window. These events must neither end it nor
// restart its idle timer, which therefore still fires at 25.5 s.
TEST(EditCaptureEngineTest, EventsAboutOtherWindowsProcessesOrTheSameFieldLeaveTheWatchRunning)
{
    EditCaptureFixture f;
    f.pasteAndObserve("hello");
    auto secondWindow = EditCaptureFixture::editor();
    // Only the window number differs; the process id is still the watched one.
    secondWindow.window = 2;
    f.workspace.activate(secondWindow); // another window of the same application
    f.workspace.activate(std::nullopt); // no window between two activations
    f.workspace.activate(EditCaptureFixture::editor());
    f.workspace.terminate(EditCaptureFixture::browser());
    f.accessibility.moveFocus(f.field, EditCaptureFixture::editorPid);            // the focus came back to the field
    f.accessibility.moveFocus(EditCaptureFixture::textField("search", 777), 777); // another process's focus
    // Makes the watched field the focused one again after the other process's search field.
    f.accessibility.setFocusedElement(f.field);
    // Stops at 24.5 s, one second before the idle end. The next step reaches 25.5 s exactly, so an
    // event that had postponed the end would fail the test.
    f.advance(24s);
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);

    f.advance(1s);
    EXPECT_EQ(f.record().observationEndReason, "idleTimeout");
    EXPECT_EQ(f.ended(), (Map{{"idleTimeout", 1}}));
}

// Presses are gathered before they count: the idle timer restarts once the keys have rested for
// 0.4 s, not at each press.
TEST(EditCaptureEngineTest, KeyPressesInTheWatchedApplicationPostponeTheIdleEndOnceTheyRest)
{
    EditCaptureFixture f;
    f.pasteAndObserve("hello"); // t = 0.5 s
    f.advance(20s);
    // Three presses 0.3 s apart: the idle timer restarts 0.4 s after the last one, at 21.5 s.
    for (int press = 0; press < 3; ++press) {
        f.pressKey();
        f.advance(300ms);
    }
    // The presses fall at 20.5, 20.8 and 21.1 s, so the end is due at 21.5 + 25 = 46.5 s. A
    // restart at the last press itself would end the watch at 46.1 s, before this check.
    f.advance(24900ms); // t = 46.3 s
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);
    f.advance(200ms);
    EXPECT_EQ(f.record().observationEndReason, "idleTimeout");

    // The listener is made once and kept for the next session.
    f.pasteAndObserve(" again");
    EXPECT_EQ(f.keys.installedMonitors(), 1u);
    EXPECT_EQ(f.defaults.integer(EditCaptureTelemetry::tapUnavailableKey), 0);
}

// With no key listener the poll is the only sign of activity. The edit made at 11.5 s is noticed
// at 15.5 s, and the idle time runs from there to 40.5 s.
TEST(EditCaptureEngineTest, WithoutAKeyListenerOnlyAChangeSeenByThePollPostponesTheIdleEnd)
{
    EditCaptureFixture f;
    // Must be set before the first paste, since the engine tries to install its listener for that
    // session.
    f.keys.installable = false;
    f.pasteAndObserve("hello"); // t = 0.5 s
    EXPECT_EQ(f.defaults.integer(EditCaptureTelemetry::tapUnavailableKey), 1);
    f.advance(11s);
    f.pressKey();                             // no listener: not seen
    f.field->text = "Dear team, hello there"; // seen by the poll at 15.5 s
    f.advance(28900ms);                       // t = 40.4 s
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);
    f.advance(100ms);
    EXPECT_EQ(f.record().observationEndReason, "idleTimeout");
    EXPECT_EQ(f.record().observedEditedText, "hello there");

    f.pasteAndObserve("!");
    EXPECT_EQ(f.defaults.integer(EditCaptureTelemetry::tapUnavailableKey), 2) << "each session tries again";
}

TEST(EditCaptureEngineTest, AWatchEndsAtTheHardCapHoweverBusyTheUserIs)
{
    EditCaptureFixture f;
    f.pasteAndObserve("hello"); // t = 0.5 s
    // Presses every 10 s, from 0.5 s to 280.5 s, keep the 25 s idle timer from running out.
    for (int second = 10; second < 300; second += 10) {
        f.pressKey();
        f.advance(10s);
    }
    EXPECT_EQ(f.record().observationEndReason, std::nullopt); // t = 290.5 s
    // Reaches 300.5 s. The last press put the idle end at 280.9 + 25 = 305.9 s, so only the cap
    // can have ended the watch here.
    f.advance(10s);
    EXPECT_EQ(f.record().observationEndReason, "hardCap");
    EXPECT_EQ(f.record().observationEndedAt, f.clock.wallNow());
}

// Every row ends its watch with the same sleep event, so a reason other than "systemSleep" comes
// from what was found in the field.
TEST(EditCaptureEngineTest, WhatBecameOfThePastedSpanDecidesWhatIsStored)
{
    const std::string ten = "0123456789";
    const std::string forty = ten + ten + ten + ten;
    struct Row {
        std::string why;
        std::string pasted;
        std::optional<std::string> fieldAtEnd;
        std::string reason;
        std::optional<std::string> observed;
        std::optional<double> ratio;
    };
    // The allowed length grows with the paste: 10 characters may become 80 and 40 may become 120,
    // which fits the larger of 80 and three times the pasted length. One character more gives
    // "lost" and no text. Ratios divide by the longer text, so 80 characters added to 40 give
    // 80/120. The last row spells the same accented letter in two ways and must measure no edit.
    const std::vector<Row> rows = {
        {"untouched", "hello", "Dear team, hello", "systemSleep", "hello", 0.0},
        {"a short paste may grow to 80 characters", ten, "Dear team, " + std::string(80, 'x'), "systemSleep",
         std::string(80, 'x'), 1.0},
        {"beyond 80 characters the anchors matched something else", ten, "Dear team, " + std::string(81, 'x'), "lost",
         std::nullopt, std::nullopt},
        {"a 40-character paste may grow to 120", forty, "Dear team, " + forty + std::string(80, 'y'), "systemSleep",
         forty + std::string(80, 'y'), 80.0 / 120.0},
        {"but not to 121", forty, "Dear team, " + forty + std::string(81, 'y'), "lost", std::nullopt, std::nullopt},
        {"the text before the span was deleted", "hello", "hello", "pasteOver", std::nullopt, std::nullopt},
        {"the field cannot be read at the end: the reason stays", "hello", std::nullopt, "systemSleep", std::nullopt,
         std::nullopt},
        {"characters count as the user sees them", "cafe\xCC\x81", "Dear team, caf\xC3\xA9", "systemSleep",
         "caf\xC3\xA9", 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EditCaptureFixture f;
        f.pasteAndObserve(row.pasted);
        f.field->text = row.fieldAtEnd;
        f.workspace.sleep(platform::Workspace::willSleepNotification);
        f.main.runUntilIdle();

        const TranscriptionRecord record = f.record();
        EXPECT_EQ(record.observationEndReason, row.reason);
        EXPECT_EQ(record.observedEditedText, row.observed);
        // Stops the test on a mismatch, because the comparison below reads the value behind the
        // optional.
        ASSERT_EQ(record.observedEditDistanceRatio.has_value(), row.ratio.has_value());
        if (row.ratio) {
            EXPECT_NEAR(*record.observedEditDistanceRatio, *row.ratio, 1e-9);
        }
        // The test is for a ratio being present, not for its size: an untouched paste has the
        // ratio 0.0 and is still counted in a bucket.
        EXPECT_EQ(f.counted(EditCaptureTelemetry::ratioBucketsKey).empty(), !row.ratio)
            << "only a measured edit has a shape";
    }
}

// The anchors that mark off the span are set at the 0.5 s look. A watch that ends earlier cannot
// tell the paste from what was already in the field, so it must store no text.
TEST(EditCaptureEngineTest, AWatchEndedBeforeItsAnchorsWereSetStoresOnlyItsReasonNotTheWholeField)
{
    EditCaptureFixture f;
    f.field->text = "Private notes nobody dictated. ";
    f.paste("hello");
    f.advance(200ms);
    // Comes at 0.2 s, before the first session's second look. The new session has its own look at
    // 0.7 s, which the next step passes.
    f.paste(" world", "r2"); // a new paste within 0.5 s
    f.advance(1s);

    const TranscriptionRecord record = f.record();
    EXPECT_EQ(record.observationEndReason, "newDictation");
    EXPECT_EQ(record.observedEditedText, std::nullopt);
    EXPECT_EQ(record.observedEditDistanceRatio, std::nullopt);
    EXPECT_TRUE(record.observationEndedAt);
    EXPECT_EQ(f.ended(), (Map{{"newDictation", 1}}));
    EXPECT_EQ(f.counted(EditCaptureTelemetry::ratioBucketsKey), Map{});
    EXPECT_EQ(EditCaptureTelemetry::summaryText(f.defaults), "Sessions: 1 started, 1 completed")
        << "the first session is completed without having started; the second started";
}

TEST(EditCaptureEngineTest, OnceTheHistoryIsGoneAnEndIsCountedButNothingIsStored)
{
    EditCaptureFixture f;
    f.pasteAndObserve("hello");
    // Takes the history away from the engine only. The fixture keeps its own pointer to the
    // database, so the record can still be read below.
    f.engine->setDatabase({});
    f.workspace.activate(EditCaptureFixture::browser());
    f.main.runUntilIdle();
    EXPECT_EQ(f.record().observationEndReason, std::nullopt);
    EXPECT_EQ(f.ended(), (Map{{"appSwitch", 1}}));
}

// Runs the engine behind a complete dictation instead of calling it directly, so the paste must
// reach it with the id of the record the dictation saved.
TEST(EditCaptureEngineTest, ADictationsPasteIsWatchedAndItsRecordGetsTheUsersCorrection)
{
    DictationFixture f;
    f.defaults.set(EditCaptureTelemetry::enabledKey, true);
    auto field = EditCaptureFixture::textField("Notes: ", 4242); // the fixture's frontmost editor
    f.accessibility.setFocusedElement(field);
    f.dictate(48000);
    // Steps of 0.1 s find the paste soon after it reaches the clipboard, which leaves time to put
    // the text into the field before the 0.5 s look. The bound of 300 steps, 30 s in all, makes a
    // dictation that never pastes fail instead of hang.
    for (int step = 0; step < 300 && !f.clipboard(); ++step) {
        f.advance(100ms);
    }
    ASSERT_TRUE(f.clipboard());
    const std::string pasted = *f.clipboard();
    *field->text += pasted; // the paste keystroke lands
    // Passes the 0.5 s look with the pasted text in place. Had the field been corrected before it,
    // the engine would have taken the correction for the starting text.
    f.advance(1s);
    // Removes the last byte of the paste, so the expected text follows from whatever the dictation
    // produced.
    const std::string corrected = pasted.substr(0, pasted.size() - 1);
    field->text = "Notes: " + corrected;
    f.workspace.activate(EditCaptureFixture::browser());
    f.main.runUntilIdle();

    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].observationEndReason, "appSwitch");
    EXPECT_EQ(records[0].observedEditedText, corrected);
    EXPECT_TRUE(records[0].observedEditDistanceRatio);
}

} // namespace
} // namespace tarnwell::test
