#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/InMemoryKeyboardState.hpp"
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::KeyChord;
using platform::ModifierFlags;
using platform::Pasteboard;
using platform::PasteboardRepresentation;
using tarnwell::PasteOutcome;
using tarnwell::PasteService;

namespace {

const KeyChord controlV{.key = "v", .modifiers = ModifierFlags::control};
const KeyChord hotkey{.key = "period", .modifiers = ModifierFlags::super};

// The user's clipboard before the dictation: some text and an image.
const Pasteboard::Contents usersClipboard = {
    PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
};

class PasteServiceTests : public ::testing::Test {
protected:
    PasteServiceTests()
    {
        workspace.activate(platform::RunningApplication{.bundleIdentifier = "gedit", .processIdentifier = 7});
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
        primary.simulateCopyByAnotherApplication(usersSelection);
    }

    // Lets every pending paste finish: the service must outlive its pastes.
    void TearDown() override
    {
        clock.advance(PasteService::unfetchedHoldLimit + 1s);
        executor.runUntilIdle();
    }

    // Moves the clock to `at` after the paste started.
    void advanceTo(platform::Clock::Duration at)
    {
        clock.advance(at - (clock.now() - pastedAt));
        executor.runUntilIdle();
    }

    // `heldChord`: the hotkey whose keys the paste waits to see let go.
    void paste(std::string text, std::optional<KeyChord> heldChord = std::nullopt)
    {
        pastedAt = clock.now();
        handle = service.pasteText(std::move(text), "record-1", std::move(heldChord));
        executor.runUntilIdle();
    }

    // The last paste's outcome; none while it is not known yet.
    std::optional<PasteOutcome> outcome() const
    {
        return handle && handle->isDone() ? std::optional(handle->get()) : std::nullopt;
    }

    std::optional<std::string> clipboardText() { return pasteboard.string(); }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::InMemoryPasteboard pasteboard;
    platform::InMemoryPasteboard primary;
    platform::RecordingKeyEventPoster keys;
    platform::InMemoryKeyboardState keyboard;
    platform::InMemoryWorkspace workspace;
    PasteService service{pasteboard, keys, keyboard, workspace, executor, clock, &primary};
    std::optional<platform::TaskHandle<PasteOutcome>> handle;
    platform::Clock::TimePoint pastedAt;

    // What the user last selected with the mouse.
    const Pasteboard::Contents usersSelection = {PasteboardRepresentation::bytes("UTF8_STRING", "selected words")};
};

} // namespace

TEST_F(PasteServiceTests, PostsThePasteAfterATenthReportsItOnTheFetchAndRestoresEveryFormatAtSixTenths)
{
    paste("dictated text");
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(100ms - 1ns);
    EXPECT_TRUE(keys.posted().empty());
    advanceTo(100ms);
    EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{controlV}));

    advanceTo(130ms);
    EXPECT_EQ(outcome(), std::nullopt);
    pasteboard.simulateRead(); // the target fetches our text
    executor.runUntilIdle();
    EXPECT_EQ(outcome(), PasteOutcome::pasted);
    advanceTo(600ms - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(600ms);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_EQ(primary.snapshot(), usersSelection) << "an ordinary window leaves PRIMARY alone";
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, ATargetThatFetchesLateStillCountsAndTheRestoreFollowsItsFetch)
{
    paste("dictated text");
    advanceTo(900ms);
    EXPECT_EQ(clipboardText(), "dictated text"); // no fetch yet: not restored at 0.6 s
    pasteboard.simulateRead();
    executor.runUntilIdle();
    EXPECT_EQ(outcome(), PasteOutcome::pasted);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

// No fetch by the bound: the paste did not arrive. The text waits for the user's own paste.
TEST_F(PasteServiceTests, ATargetThatNeverFetchesIsReportedAndTheTextWaitsForTheUsersOwnPaste)
{
    paste("dictated text");
    const auto bound = PasteService::earliestRestore + PasteService::fetchWaitLimit;
    advanceTo(bound - 1ns);
    EXPECT_EQ(outcome(), std::nullopt);
    advanceTo(bound);
    EXPECT_EQ(outcome(), PasteOutcome::leftOnClipboard);
    advanceTo(10s);
    EXPECT_EQ(clipboardText(), "dictated text");
    pasteboard.simulateRead(); // the user pastes it by hand
    executor.runUntilIdle();
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, TextNobodyFetchesGivesTheClipboardBackAfterThirtySeconds)
{
    paste("dictated text");
    advanceTo(PasteService::unfetchedHoldLimit - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(PasteService::unfetchedHoldLimit);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, AFetchBeforeTheKeystrokeDoesNotCountAsThePaste)
{
    paste("dictated text");
    pasteboard.simulateRead(); // a clipboard manager copies the new content at once
    advanceTo(1s);
    EXPECT_EQ(outcome(), std::nullopt);
    EXPECT_EQ(clipboardText(), "dictated text");
    pasteboard.simulateRead();
    executor.runUntilIdle();
    EXPECT_EQ(outcome(), PasteOutcome::pasted);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

TEST_F(PasteServiceTests, WhatTheUserCopiesMeanwhileIsNeverOverwritten)
{
    paste("dictated text");
    advanceTo(300ms);
    const Pasteboard::Contents copiedMeanwhile = {PasteboardRepresentation::bytes("UTF8_STRING", "copied later")};
    pasteboard.simulateCopyByAnotherApplication(copiedMeanwhile);
    advanceTo(PasteService::unfetchedHoldLimit + 1s);
    EXPECT_EQ(pasteboard.snapshot(), copiedMeanwhile);
}

TEST_F(PasteServiceTests, AnEmptyClipboardIsNotRestoredSoTheDictationStays)
{
    pasteboard.simulateCopyByAnotherApplication({});
    paste("dictated text");
    advanceTo(100ms);
    pasteboard.simulateRead();
    advanceTo(PasteService::unfetchedHoldLimit + 1s);
    EXPECT_EQ(outcome(), PasteOutcome::pasted);
    EXPECT_EQ(clipboardText(), "dictated text");
    EXPECT_EQ(keys.posted().size(), 1u);
}

TEST_F(PasteServiceTests, WithoutSyntheticKeystrokesTheTextIsReportedUnpastedAndWaitsForTheUsersPaste)
{
    keys.permitted = false;
    paste("dictated text");
    advanceTo(100ms);
    EXPECT_EQ(outcome(), PasteOutcome::leftOnClipboard);
    EXPECT_TRUE(keys.posted().empty());
    advanceTo(5s);
    EXPECT_EQ(clipboardText(), "dictated text");
    pasteboard.simulateRead();
    executor.runUntilIdle();
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

// The owner of the user's clipboard stopped answering: replacing its clipboard would lose what
// it holds for good, so nothing is touched and the caller hears why.
TEST_F(PasteServiceTests, AClipboardWhoseOwnerDoesNotAnswerIsLeftAloneAndNothingIsPasted)
{
    pasteboard.simulateCopyByUnresponsiveApplication();
    const auto before = pasteboard.changeCount();
    paste("dictated text");
    EXPECT_EQ(outcome(), PasteOutcome::clipboardUnreadable);
    advanceTo(2s);
    EXPECT_EQ(pasteboard.changeCount(), before) << "the clipboard was not written";
    EXPECT_TRUE(keys.posted().empty());
}

// xterm and urxvt paste PRIMARY with Shift+Insert (Control+Shift+V would reach the shell as ^V);
// the other terminals take Control+Shift+V from the clipboard.
TEST_F(PasteServiceTests, TerminalsGetTheirChordAndXtermLikeOnesAlsoGetPrimaryWhichComesBackToo)
{
    const struct {
        const char* windowClass;
        KeyChord chord;
        bool viaPrimary;
    } cases[] = {
        {"XTerm", {"Insert", ModifierFlags::shift}, true},
        {"Gnome-terminal", {"v", ModifierFlags::control | ModifierFlags::shift}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.windowClass);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = row.windowClass, .processIdentifier = 8});
        const auto keysBefore = keys.posted().size();
        paste("ls -la");
        EXPECT_EQ(primary.string(), row.viaPrimary ? "ls -la" : "selected words");
        advanceTo(100ms);
        ASSERT_EQ(keys.posted().size(), keysBefore + 1);
        EXPECT_EQ(keys.posted().back(), row.chord);
        (row.viaPrimary ? primary : pasteboard).simulateRead(); // the terminal fetches what it pastes
        advanceTo(600ms);
        EXPECT_EQ(outcome(), PasteOutcome::pasted);
        EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
        EXPECT_EQ(primary.snapshot(), usersSelection);
    }
}

TEST_F(PasteServiceTests, TwoQuickPastesGiveBackTheUsersClipboardNotTheFirstDictation)
{
    paste("first");
    advanceTo(300ms);
    pasteboard.simulateRead();
    const auto firstPaste = pastedAt;
    paste("second");
    advanceTo(100ms);
    EXPECT_EQ(keys.posted().size(), 2u); // both keystrokes are posted
    pasteboard.simulateRead();
    advanceTo(600ms);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_GE(clock.now() - firstPaste, 600ms);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, TheTextPlacedHookSeesTheTextAndRecordBeforeTheKeystroke)
{
    std::vector<std::string> seen;
    service.setTextPlacedHook([&](const std::string& text, const std::optional<std::string>& recordId) {
        seen.push_back(text + "/" + recordId.value_or("none") + "/keys=" + std::to_string(keys.posted().size()) +
                       "/clipboard=" + clipboardText().value_or(""));
    });
    paste("dictated text");
    EXPECT_EQ(seen, (std::vector<std::string>{"dictated text/record-1/keys=0/clipboard=dictated text"}));
}

// The push ends at the first key let go. A keystroke posted while the user still holds the other
// goes wrong: with the period held the grab takes it back to this application, with Super held
// the target sees Super+Control+V. So the paste waits for both, whichever goes first.
TEST_F(PasteServiceTests, TheKeystrokeWaitsUntilNoKeyOfTheHotkeyIsHeld)
{
    const struct {
        const char* why;
        std::string stillHeldKey;
        ModifierFlags stillHeldModifiers;
        bool waits;
    } cases[] = {
        {"Super let go first, the period a second later", "period", ModifierFlags::none, true},
        {"the period let go first, Super a second later", "Super_L", ModifierFlags::super, true},
        {"a key outside the hotkey (Shift) holds nothing up", "Shift_L", ModifierFlags::shift, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        keyboard.press(row.stillHeldKey);
        keyboard.press(row.stillHeldModifiers);
        const auto keysBefore = keys.posted().size();
        paste("dictated text", hotkey);
        auto keystrokeAt = PasteService::keystrokeDelay;
        if (row.waits) {
            advanceTo(1s);
            EXPECT_EQ(keys.posted().size(), keysBefore) << "no keystroke while a key of the hotkey is down";
            EXPECT_EQ(pasteboard.snapshot(), usersClipboard) << "the text is placed only for the keystroke";
            keyboard.release(row.stillHeldKey);
            keyboard.release(row.stillHeldModifiers);
            keystrokeAt += 1s + PasteService::releasePollInterval;
        }
        advanceTo(keystrokeAt);
        ASSERT_EQ(keys.posted().size(), keysBefore + 1);
        EXPECT_EQ(keys.posted().back(), controlV);
        keyboard.release(row.stillHeldKey);
        keyboard.release(row.stillHeldModifiers);
        pasteboard.simulateRead();
        advanceTo(keystrokeAt + 1s);
        EXPECT_EQ(outcome(), PasteOutcome::pasted);
        EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    }
}

// Past the bound the text is not pasted into whatever the held keys would turn the keystroke into:
// it waits on the clipboard for the user's own paste, and letting go later posts nothing.
TEST_F(PasteServiceTests, AHotkeyHeldPastTheBoundLeavesTheTextOnTheClipboardWithoutAKeystroke)
{
    keyboard.press(ModifierFlags::super);
    paste("dictated text", hotkey);
    advanceTo(PasteService::releaseWaitLimit - 1ns);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    advanceTo(PasteService::releaseWaitLimit);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(PasteService::releaseWaitLimit + PasteService::keystrokeDelay);
    EXPECT_EQ(outcome(), PasteOutcome::leftOnClipboard);
    keyboard.release(ModifierFlags::super);
    advanceTo(10s);
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(clipboardText(), "dictated text");
    pasteboard.simulateRead(); // the user pastes it by hand
    executor.runUntilIdle();
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

// A clipboard manager that takes the clipboard as soon as the text is placed (copying the
// selection to it, say) leaves nothing of ours for the user to paste: the paste that did not
// arrive is reported as taken, never as waiting on the clipboard, and the manager's content stays.
TEST_F(PasteServiceTests, AClipboardTakenRightAfterTheTextIsPlacedIsReportedTakenNotLeftToPaste)
{
    const Pasteboard::Contents managers = {PasteboardRepresentation::bytes("UTF8_STRING", "selected words")};
    const struct {
        const char* windowClass;
        bool keystrokes;
        bool takesPrimary; // else the clipboard
        PasteOutcome expected;
        const char* reason;
    } cases[] = {
        {"gedit", true, false, PasteOutcome::clipboardTaken, "the keystroke went out, the target fetched nothing of ours"},
        {"gedit", false, false, PasteOutcome::clipboardTaken, "no keystroke could be posted"},
        {"XTerm", true, true, PasteOutcome::clipboardTaken, "a terminal pasting PRIMARY lost it, the clipboard not"},
        {"Gnome-terminal", true, true, PasteOutcome::leftOnClipboard, "PRIMARY was taken, but it was not ours"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = row.windowClass, .processIdentifier = 8});
        keys.permitted = row.keystrokes;
        auto& taken = row.takesPrimary ? primary : pasteboard;
        service.setTextPlacedHook([&](const std::string&, const std::optional<std::string>&) {
            taken.simulateCopyByAnotherApplication(managers);
        });
        paste("dictated text");
        advanceTo(PasteService::earliestRestore + PasteService::fetchWaitLimit);
        EXPECT_EQ(outcome(), row.expected);
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        EXPECT_EQ(taken.snapshot(), managers) << "what the manager put there stays";
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
        primary.simulateCopyByAnotherApplication(usersSelection);
    }
}
