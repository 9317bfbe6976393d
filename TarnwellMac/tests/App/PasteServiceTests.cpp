#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::KeyChord;
using platform::ModifierFlags;
using platform::Pasteboard;
using platform::PasteboardRepresentation;

namespace {

const KeyChord controlV{.key = "v", .modifiers = ModifierFlags::control};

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
    }

    // Lets every pending paste finish: the service must outlive its pastes.
    void TearDown() override
    {
        clock.advance(5s);
        executor.runUntilIdle();
    }

    // Moves the clock to `at` after the paste started.
    void advanceTo(platform::Clock::Duration at)
    {
        clock.advance(at - (clock.now() - pastedAt));
        executor.runUntilIdle();
    }

    void paste(std::string text)
    {
        pastedAt = clock.now();
        service.pasteText(std::move(text), "record-1");
        executor.runUntilIdle();
    }

    std::optional<std::string> clipboardText() { return pasteboard.string(); }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::InMemoryPasteboard pasteboard;
    platform::RecordingKeyEventPoster keys;
    platform::InMemoryWorkspace workspace;
    tarnwell::PasteService service{pasteboard, keys, workspace, executor, clock};
    platform::Clock::TimePoint pastedAt;
};

} // namespace

TEST_F(PasteServiceTests, PostsThePasteAfterATenthAndRestoresEveryFormatAtSixTenthsOnceFetched)
{
    paste("dictated text");
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(100ms - 1ns);
    EXPECT_TRUE(keys.posted().empty());
    advanceTo(100ms);
    EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{controlV}));

    advanceTo(130ms);
    pasteboard.simulateRead(); // the target fetches our text
    advanceTo(600ms - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(600ms);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, ATargetThatFetchesLateStillGetsTheDictationAndTheRestoreFollowsItsFetch)
{
    paste("dictated text");
    advanceTo(900ms);
    EXPECT_EQ(clipboardText(), "dictated text"); // no fetch yet: not restored at 0.6 s
    pasteboard.simulateRead();
    executor.runUntilIdle();
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

TEST_F(PasteServiceTests, ATargetThatNeverFetchesGetsTheClipboardBackAtTheBound)
{
    paste("dictated text");
    const auto bound = tarnwell::PasteService::earliestRestore + tarnwell::PasteService::fetchWaitLimit;
    advanceTo(bound - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(bound);
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteServiceTests, AFetchBeforeTheKeystrokeDoesNotCountAsThePaste)
{
    paste("dictated text");
    pasteboard.simulateRead(); // a clipboard manager copies the new content at once
    advanceTo(1s);
    EXPECT_EQ(clipboardText(), "dictated text");
    pasteboard.simulateRead();
    executor.runUntilIdle();
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

TEST_F(PasteServiceTests, WhatTheUserCopiesMeanwhileIsNeverOverwritten)
{
    paste("dictated text");
    advanceTo(300ms);
    const Pasteboard::Contents copiedMeanwhile = {PasteboardRepresentation::bytes("UTF8_STRING", "copied later")};
    pasteboard.simulateCopyByAnotherApplication(copiedMeanwhile);
    advanceTo(2s);
    EXPECT_EQ(pasteboard.snapshot(), copiedMeanwhile);
}

TEST_F(PasteServiceTests, AnEmptyClipboardIsNotRestoredSoTheDictationStays)
{
    pasteboard.simulateCopyByAnotherApplication({});
    paste("dictated text");
    pasteboard.simulateRead();
    advanceTo(2s);
    EXPECT_EQ(clipboardText(), "dictated text");
    EXPECT_EQ(keys.posted().size(), 1u);
}

TEST_F(PasteServiceTests, WithoutSyntheticKeystrokesTheTextWaitsOnTheClipboardAndTheRestoreComesAtSixTenths)
{
    keys.permitted = false;
    paste("dictated text");
    advanceTo(600ms - 1ns);
    EXPECT_EQ(clipboardText(), "dictated text");
    advanceTo(600ms);
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(pasteboard.snapshot(), usersClipboard);
}

TEST_F(PasteServiceTests, ATerminalGetsControlShiftV)
{
    workspace.activate(platform::RunningApplication{.bundleIdentifier = "XTerm", .processIdentifier = 8});
    paste("ls -la");
    advanceTo(100ms);
    EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{{"v", ModifierFlags::control | ModifierFlags::shift}}));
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
