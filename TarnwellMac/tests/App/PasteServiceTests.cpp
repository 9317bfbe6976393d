#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/InMemoryKeyboardState.hpp"
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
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
    advanceTo(600ms + PasteService::reownWatchLimit); // the watch over what was given back ends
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
    advanceTo(10s + PasteService::reownWatchLimit);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, TextNobodyFetchesGivesTheClipboardBackAfterThirtySeconds)
{
    paste("dictated text");
    advanceTo(PasteService::unfetchedHoldLimit - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(PasteService::unfetchedHoldLimit);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    advanceTo(PasteService::unfetchedHoldLimit + PasteService::reownWatchLimit);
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
    advanceTo(600ms + PasteService::reownWatchLimit);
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
// No keystroke goes out over a selection taken: it would paste the manager's content.
TEST_F(PasteServiceTests, AClipboardTakenRightAfterTheTextIsPlacedIsReportedTakenNotLeftToPaste)
{
    const Pasteboard::Contents managers = {PasteboardRepresentation::bytes("UTF8_STRING", "selected words")};
    const struct {
        const char* windowClass;
        bool keystrokes;
        bool takesPrimary; // else the clipboard
        PasteOutcome expected;
        bool keystrokePosted;
        const char* reason;
    } cases[] = {
        {"gedit", true, false, PasteOutcome::clipboardTaken, false, "the keystroke would paste the manager's content"},
        {"gedit", false, false, PasteOutcome::clipboardTaken, false, "no keystroke could be posted"},
        {"XTerm", true, true, PasteOutcome::clipboardTaken, false, "a terminal pasting PRIMARY lost it"},
        {"Gnome-terminal", true, true, PasteOutcome::leftOnClipboard, true, "PRIMARY was taken, but it was not ours"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = row.windowClass, .processIdentifier = 8});
        keys.permitted = row.keystrokes;
        auto& taken = row.takesPrimary ? primary : pasteboard;
        service.setTextPlacedHook([&](const std::string&, const std::optional<std::string>&) {
            taken.simulateCopyByAnotherApplication(managers);
        });
        const auto keysBefore = keys.posted().size();
        paste("dictated text");
        advanceTo(PasteService::earliestRestore + PasteService::fetchWaitLimit);
        EXPECT_EQ(outcome(), row.expected);
        EXPECT_EQ(keys.posted().size(), keysBefore + (row.keystrokePosted ? 1 : 0));
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        EXPECT_EQ(taken.snapshot(), managers) << "what the manager put there stays";
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
        primary.simulateCopyByAnotherApplication(usersSelection);
    }
}

// Another application copying between the text's placing and the keystroke: ownership is looked
// at last, so the keystroke is kept back however close to it the copy came, and the outcome is
// known at once. A copy after the keystroke cannot be undone: the target may have pasted that
// application's content, which is told apart once the wait ends.
TEST_F(PasteServiceTests, NoKeystrokeGoesOverAClipboardTakenBeforeIt)
{
    const Pasteboard::Contents others = {PasteboardRepresentation::bytes("UTF8_STRING", "another application's")};
    const struct {
        const char* why;
        platform::Clock::Duration takenAt;
        bool keystroke;
        platform::Clock::Duration knownAt;
        PasteOutcome expected;
    } cases[] = {
        {"taken 3 ms after the text was placed", 3ms, false, PasteService::keystrokeDelay,
         PasteOutcome::clipboardTaken},
        {"taken 52 ms after", 52ms, false, PasteService::keystrokeDelay, PasteOutcome::clipboardTaken},
        {"taken just before the keystroke", PasteService::keystrokeDelay - 1ns, false, PasteService::keystrokeDelay,
         PasteOutcome::clipboardTaken},
        {"taken just after the keystroke: the field may hold the other content", PasteService::keystrokeDelay + 1ms,
         true, PasteService::earliestRestore + PasteService::fetchWaitLimit,
         PasteOutcome::clipboardTakenAfterKeystroke},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const auto keysBefore = keys.posted().size();
        paste("dictated text");
        advanceTo(row.takenAt);
        pasteboard.simulateCopyByAnotherApplication(others);
        advanceTo(row.knownAt - 1ns);
        EXPECT_EQ(outcome(), std::nullopt);
        advanceTo(row.knownAt);
        EXPECT_EQ(outcome(), row.expected);
        EXPECT_EQ(keys.posted().size(), keysBefore + (row.keystroke ? 1 : 0));
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        EXPECT_EQ(pasteboard.snapshot(), others) << "what the other application put there stays";
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}

// The owner the X server names as the keystroke goes out is not the one the clipboard's count
// says, as when a copy reached the server a moment before and this process has not counted it yet:
// nothing goes out until the copy is counted and looked at, as any take before the keystroke is. A
// selection changing owner at every look gets no keystroke either.
TEST_F(PasteServiceTests, ACopyTheServerHadBeforeTheKeystrokeButNotYetCountedGetsNoKeystroke)
{
    const struct {
        const char* why;
        std::vector<std::string> copies; // what the server has at each look, uncounted; none: as counted
        bool keystroke;
        PasteOutcome expected;
    } cases[] = {
        {"another application's words", {"another application's"}, false, PasteOutcome::clipboardTaken},
        {"a manager keeping the selections in step, with the very text: it serves the text, unseen",
         {"dictated text"},
         true,
         PasteOutcome::pasteUnseen},
        {"copied again at every look", std::vector<std::string>(PasteService::keystrokeLooks, "dictated text"), false,
         PasteOutcome::clipboardTaken},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        std::size_t looks = 0;
        keys.claimsHold = [&](std::span<const platform::SelectionClaim> claims) {
            EXPECT_EQ(claims.size(), 1u) << "the clipboard's owner, looked at";
            if (looks == row.copies.size()) {
                return true;
            }
            // Counted once the service catches up with the server.
            pasteboard.simulateCopyByAnotherApplication(platform::textContents(row.copies[looks++]));
            return false;
        };
        const auto keysBefore = keys.posted().size();
        paste("dictated text");
        advanceTo(PasteService::keystrokeDelay);
        EXPECT_EQ(outcome(), row.expected);
        EXPECT_EQ(looks, row.copies.size());
        EXPECT_EQ(keys.posted().size(), keysBefore + (row.keystroke ? 1 : 0));
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        keys.claimsHold = nullptr;
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}

// While the panel says to paste the text by hand, it asks whether the text is still there to
// paste: only another application taking it with other content counts, not a manager keeping the
// selections in step that serves the very text (whose paste by hand brings it), nor the service's
// own giving back of the user's clipboard after their paste, nor a later paste.
TEST_F(PasteServiceTests, AnotherApplicationTakingTheTextLeftToPasteIsSeenWithinAPoll)
{
    const Pasteboard::Contents others = {PasteboardRepresentation::bytes("UTF8_STRING", "another application's")};
    const auto unfetchedAt = PasteService::earliestRestore + PasteService::fetchWaitLimit;
    const auto watched = 2s;
    enum class Then { anotherCopies, managerServesTheText, managerThenAnotherCopies, userPastes, laterPaste, nothing };
    const struct {
        const char* why;
        Then then;
        std::optional<platform::Clock::Duration> takenSeenAt; // after the watch started
    } cases[] = {
        {"another application copies 600 ms in", Then::anotherCopies, 600ms + PasteService::takenPollInterval},
        {"a manager re-owns it with the very text", Then::managerServesTheText, std::nullopt},
        {"that manager's content replaced by another copy at 900 ms is still looked at", Then::managerThenAnotherCopies,
         900ms + PasteService::takenPollInterval},
        {"the user pastes by hand and gets the clipboard back", Then::userPastes, std::nullopt},
        {"a later dictation pastes", Then::laterPaste, std::nullopt},
        {"nothing happens", Then::nothing, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        paste("dictated text");
        advanceTo(unfetchedAt);
        ASSERT_EQ(outcome(), PasteOutcome::leftOnClipboard);
        auto watch = platform::spawn(executor, service.takenWithin(watched), clock);
        executor.runUntilIdle();
        const auto started = clock.now();
        const auto advanceWatchTo = [&](platform::Clock::Duration at) {
            clock.advance(at - (clock.now() - started));
            executor.runUntilIdle();
        };
        advanceWatchTo(600ms);
        switch (row.then) {
        case Then::anotherCopies:
            pasteboard.simulateCopyByAnotherApplication(others);
            break;
        case Then::managerServesTheText:
            pasteboard.simulateCopyByAnotherApplication(platform::textContents("dictated text"));
            break;
        case Then::managerThenAnotherCopies:
            pasteboard.simulateCopyByAnotherApplication(platform::textContents("dictated text"));
            advanceWatchTo(900ms);
            pasteboard.simulateCopyByAnotherApplication(others);
            break;
        case Then::userPastes:
            pasteboard.simulateRead();
            break;
        case Then::laterPaste:
            paste("a later dictation");
            break;
        case Then::nothing:
            break;
        }
        executor.runUntilIdle();
        const auto decidedAt = row.takenSeenAt.value_or(watched);
        advanceWatchTo(decidedAt - 1ns);
        EXPECT_FALSE(watch.isDone());
        advanceWatchTo(decidedAt);
        ASSERT_TRUE(watch.isDone());
        EXPECT_EQ(watch.get(), row.takenSeenAt.has_value());
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}

// A clipboard manager keeping the selections in step re-owns a selection with the very text placed
// (before the keystroke, or after it): that is no take, read back to tell, and the keystroke goes
// out. Where the target pastes from that client, its fetch cannot be seen: the paste is not
// reported as made, and the text waits to be pasted by hand as when no fetch came, the user's
// selections back only at the hold's end (the user's own paste from that client is unseen too).
// A fetch seen from this process still counts. Other content, or an owner that does not answer, is
// a take as ever: no keystroke before it, and what that client put there stays.
TEST_F(PasteServiceTests, AClientReowningASelectionWithTheTextPlacedIsNoTake)
{
    const std::string text = "dictated text";
    const auto fetchBound = PasteService::earliestRestore + PasteService::fetchWaitLimit;
    const auto held = PasteService::unfetchedHoldLimit;
    enum class Fetch { none, fromUs, fromTheClient }; // the target's, at 130 ms
    const struct {
        const char* why;
        const char* windowClass;
        bool takesPrimary; // else the clipboard
        platform::Clock::Duration takenAt;
        std::optional<std::string> served; // none: the client never answers
        Fetch fetch;
        platform::Clock::Duration knownAt;
        PasteOutcome expected;
        bool keystroke;
        std::optional<platform::Clock::Duration> usersBackAt; // none: the client's content stays
    } cases[] = {
        {"the clipboard re-owned with the text at once: the target's fetch goes there", "gedit", false, 0ms, text,
         Fetch::fromTheClient, PasteService::keystrokeDelay, PasteOutcome::pasteUnseen, true, held},
        {"xterm's PRIMARY, which it pastes, re-owned with the text just before the keystroke", "XTerm", true,
         PasteService::keystrokeDelay - 1ms, text, Fetch::fromTheClient, PasteService::keystrokeDelay,
         PasteOutcome::pasteUnseen, true, held},
        {"xterm's clipboard re-owned with the text: its fetch of PRIMARY is still seen", "XTerm", false, 0ms, text,
         Fetch::fromUs, 130ms, PasteOutcome::pasted, true, PasteService::earliestRestore},
        {"re-owned with the text after the target's fetch", "gedit", false, 260ms, text, Fetch::fromUs, 130ms,
         PasteOutcome::pasted, true, PasteService::earliestRestore},
        {"re-owned with the text after the keystroke, no fetch seen", "gedit", false, 300ms, text, Fetch::none,
         fetchBound, PasteOutcome::pasteUnseen, true, held},
        {"other text at once", "gedit", false, 0ms, "another application's", Fetch::none, PasteService::keystrokeDelay,
         PasteOutcome::clipboardTaken, false, std::nullopt},
        {"the text with more after it is other text", "gedit", false, 0ms, text + ".", Fetch::none,
         PasteService::keystrokeDelay, PasteOutcome::clipboardTaken, false, std::nullopt},
        {"an owner that never answers is not known to hold the text", "gedit", false, 0ms, std::nullopt, Fetch::none,
         PasteService::keystrokeDelay, PasteOutcome::clipboardTaken, false, std::nullopt},
        {"other text after the keystroke", "gedit", false, 300ms, "another application's", Fetch::none, fetchBound,
         PasteOutcome::clipboardTakenAfterKeystroke, true, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = row.windowClass, .processIdentifier = 8});
        auto& taken = row.takesPrimary ? primary : pasteboard;
        auto& target = std::string_view(row.windowClass) == "XTerm" ? primary : pasteboard;
        const auto keysBefore = keys.posted().size();
        paste(text);
        const auto take = [&] {
            if (row.served) {
                taken.simulateCopyByAnotherApplication(platform::textContents(*row.served));
            } else {
                taken.simulateCopyByUnresponsiveApplication();
            }
        };
        if (row.takenAt < 130ms) {
            advanceTo(row.takenAt);
            take();
        }
        advanceTo(130ms);
        if (row.fetch != Fetch::none) {
            target.simulateRead(); // from the client that took it: this process cannot see it
            executor.runUntilIdle();
        }
        if (row.takenAt >= 130ms) {
            advanceTo(row.takenAt);
            take();
        }
        if (row.knownAt > clock.now() - pastedAt) {
            advanceTo(row.knownAt - 1ns);
            EXPECT_EQ(outcome(), std::nullopt);
            advanceTo(row.knownAt);
        }
        EXPECT_EQ(outcome(), row.expected);
        EXPECT_EQ(keys.posted().size(), keysBefore + (row.keystroke ? 1 : 0));
        if (row.usersBackAt) {
            advanceTo(*row.usersBackAt - 1ns);
            EXPECT_EQ(taken.string(), text) << "the text is there to paste by hand";
            advanceTo(*row.usersBackAt);
            EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
            EXPECT_EQ(primary.snapshot(), usersSelection);
        }
        advanceTo(held + 1s);
        EXPECT_EQ(outcome(), row.expected);
        if (!row.usersBackAt) {
            EXPECT_EQ(taken.string(), row.served) << "what the client put there stays";
        }
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
        primary.simulateCopyByAnotherApplication(usersSelection);
    }
}

// A manager keeping the selections in step may copy the text late, after the user's selection
// came back at 0.6 s, putting the dictation back over it. Seen within the watch, that is undone
// once; a client that does it again is left to it rather than fought, other content (such as the
// manager copying the user's restored PRIMARY over the clipboard, its own rule) stays, and a later
// dictation of the same words is that paste's text, not a client's.
TEST_F(PasteServiceTests, TheTextPutBackOverTheRestoredSelectionIsUndoneOnce)
{
    const std::string text = "dictated text";
    const auto watchEnd = PasteService::earliestRestore + PasteService::reownWatchLimit;
    struct Copy {
        platform::Clock::Duration at; // after the text was placed
        std::string text;
    };
    const struct {
        const char* why;
        const char* windowClass;
        bool onPrimary; // else the clipboard
        std::vector<Copy> copies;
        bool laterDictation; // the same words dictated again at 700 ms
        bool usersBack;      // else the last copy stays
    } cases[] = {
        {"the text put back over the clipboard 100 ms after the restore", "gedit", false, {{700ms, text}}, false, true},
        {"the text put back over xterm's PRIMARY", "XTerm", true, {{700ms, text}}, false, true},
        {"put back again after the second restore: left to it",
         "gedit",
         false,
         {{700ms, text}, {900ms, text}},
         false,
         false},
        {"other content stays", "gedit", false, {{700ms, "selected words"}}, false, false},
        {"the text put back once the watch is over", "gedit", false, {{watchEnd, text}}, false, false},
        {"a later dictation of the same words", "gedit", false, {}, true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = row.windowClass, .processIdentifier = 8});
        auto& target = std::string_view(row.windowClass) == "XTerm" ? primary : pasteboard;
        auto& copiedOn = row.onPrimary ? primary : pasteboard;
        paste(text);
        advanceTo(130ms);
        target.simulateRead();
        advanceTo(PasteService::earliestRestore);
        ASSERT_EQ(outcome(), PasteOutcome::pasted);
        ASSERT_EQ(pasteboard.snapshot(), usersClipboard);
        for (const auto& copy : row.copies) {
            advanceTo(copy.at);
            copiedOn.simulateCopyByAnotherApplication(platform::textContents(copy.text));
        }
        if (row.laterDictation) {
            advanceTo(700ms);
            paste(text);
            advanceTo(130ms);
            target.simulateRead();
        }
        advanceTo(5s);
        EXPECT_EQ(outcome(), PasteOutcome::pasted);
        if (row.usersBack) {
            EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
            EXPECT_EQ(primary.snapshot(), usersSelection);
        } else {
            EXPECT_EQ(copiedOn.string(), row.copies.back().text);
        }
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
        primary.simulateCopyByAnotherApplication(usersSelection);
    }
}

// The user copies the dictated text in the application they work in (Ctrl+A, Ctrl+C in the field)
// before or just after their clipboard came back: that copy is theirs and is never undone, even
// where a manager keeping the selections in step copies it on. Only a client in the background
// putting the text back over the restored clipboard is undone.
TEST_F(PasteServiceTests, TheUsersOwnCopyOfTheTextIsNeverUndone)
{
    const std::string text = "dictated text";
    struct Copy {
        platform::Clock::Duration at; // after the text was placed
        bool inFocusedApplication;    // else by a client in the background
    };
    const struct {
        const char* why;
        std::vector<Copy> copies;
        bool usersBack; // else the text copied stays
    } cases[] = {
        {"the user copies it 100 ms after the restore", {{700ms, true}}, false},
        {"the user copies it after the paste, before the restore", {{300ms, true}}, false},
        {"a manager copies the user's copy on", {{700ms, true}, {700ms, false}}, false},
        {"a manager puts it back, the user copies nothing", {{700ms, false}}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        paste(text);
        advanceTo(130ms);
        pasteboard.simulateRead();
        for (const auto& copy : row.copies) {
            advanceTo(copy.at);
            if (copy.inFocusedApplication) {
                pasteboard.simulateCopyInFocusedApplication(platform::textContents(text));
            } else {
                pasteboard.simulateCopyByAnotherApplication(platform::textContents(text));
            }
        }
        advanceTo(5s);
        EXPECT_EQ(outcome(), PasteOutcome::pasted);
        if (row.usersBack) {
            EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
        } else {
            EXPECT_EQ(pasteboard.string(), text) << "the user's copy was undone";
        }
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}

// A manager serving the dictated text (it took the clipboard with that very text) quits or is
// restarted while the text waits: the clipboard is left without an owner, and holds nothing. Nobody
// copied anything, so the user's clipboard comes back when it is due; what another application
// copies meanwhile stays as ever.
TEST_F(PasteServiceTests, AClipboardLeftWithoutAnOwnerGetsTheUsersClipboardBack)
{
    const std::string text = "dictated text";
    const Pasteboard::Contents others = {PasteboardRepresentation::bytes("UTF8_STRING", "another application's")};
    const struct {
        const char* why;
        platform::Clock::Duration quitsAt;
        bool fetchSeen; // the target's, from us at 130 ms, before the manager took the text
        std::optional<platform::Clock::Duration> othersCopyAt;
        platform::Clock::Duration usersBackAt;
    } cases[] = {
        {"the manager quits during the 30 s hold", 5s, false, std::nullopt, PasteService::unfetchedHoldLimit},
        {"the manager quits after the paste, before the restore", 400ms, true, std::nullopt,
         PasteService::earliestRestore},
        {"another application copies after the manager quit", 5s, false, 6s, PasteService::unfetchedHoldLimit},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        paste(text);
        if (row.fetchSeen) {
            advanceTo(130ms);
            pasteboard.simulateRead();
            advanceTo(300ms);
        }
        pasteboard.simulateCopyByAnotherApplication(platform::textContents(text)); // the manager
        advanceTo(row.quitsAt);
        pasteboard.simulateOwnerQuits();
        if (row.othersCopyAt) {
            advanceTo(*row.othersCopyAt);
            pasteboard.simulateCopyByAnotherApplication(others);
        }
        advanceTo(row.usersBackAt - 1ns);
        EXPECT_EQ(pasteboard.snapshot().empty(), !row.othersCopyAt) << "changed before the restore";
        advanceTo(row.usersBackAt);
        EXPECT_EQ(pasteboard.snapshot(), row.othersCopyAt ? others : usersClipboard);
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}

// A client re-owns the clipboard with the very text placed, and while that text is read back from
// it a second client copies its own: the text read back is ours, but the clipboard no longer holds
// it. That is a take: before the keystroke none goes out, since it would paste the second client's
// content; at the restore the paste is not counted as made, and the second client's content stays.
TEST_F(PasteServiceTests, ASecondTakeWhileTheTextIsReadBackIsATake)
{
    const std::string text = "dictated text";
    const struct {
        const char* why;
        platform::Clock::Duration firstTakenAt;
        platform::Clock::Duration readBackAt; // held there while the second client copies
        platform::Clock::Duration knownAt;
        PasteOutcome expected;
        bool keystroke;
    } cases[] = {
        {"read back for the keystroke", 0ms, PasteService::keystrokeDelay, PasteService::keystrokeDelay,
         PasteOutcome::clipboardTaken, false},
        {"read back for the restore, after the keystroke", 300ms, PasteService::earliestRestore,
         PasteService::earliestRestore + PasteService::fetchWaitLimit, PasteOutcome::clipboardTakenAfterKeystroke,
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const auto keysBefore = keys.posted().size();
        paste(text);
        advanceTo(row.firstTakenAt);
        pasteboard.simulateCopyByAnotherApplication(platform::textContents(text));
        pasteboard.holdReadBacks();
        advanceTo(row.readBackAt);
        pasteboard.simulateCopyByAnotherApplication(platform::textContents("another application's"));
        pasteboard.answerHeldReadBacks();
        advanceTo(row.knownAt);
        EXPECT_EQ(outcome(), row.expected);
        EXPECT_EQ(keys.posted().size(), keysBefore + (row.keystroke ? 1 : 0));
        advanceTo(PasteService::unfetchedHoldLimit + 1s);
        EXPECT_EQ(pasteboard.string(), "another application's") << "what the second client put there stays";
        pasteboard.simulateCopyByAnotherApplication(usersClipboard);
    }
}
