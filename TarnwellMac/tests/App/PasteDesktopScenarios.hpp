#pragma once

// What a user meets when the paste service works over the real clipboard of a desktop: each
// scenario on the test desktop given, for the tests of every kind of X server to run alike.

#include "DesktopClipboardLooks.hpp"
#include "PasteDesktop.hpp"

#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell::test {

// Pastes "dictated words" into `field`, which gets them, and moves on to the restore, which gives
// the user's clipboard back whole.
inline void pasteIntoTheFieldAndGiveBack(const desktop_test::DesktopSession& desktop, PasteDesktop& paste,
                                         desktop_test::ChildProcess& field)
{
    ASSERT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasted);
    ASSERT_EQ(field.waitForLine("text:", desktop_test::helperLimit), "text:dictated words");
    paste.passTimeTo(PasteService::earliestRestore);
    ASSERT_TRUE(clipboardComesBack(desktop, paste.clock, usersClipboard));
}

inline void aTextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole(
    const desktop_test::DesktopSession& desktop)
{
    platform::X11Pasteboard usersApplication(desktop.display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(desktop);
    TARNWELL_START_TEXT_WINDOW(field, &desktop, {"--window-class", "TarnwellEditor"});

    pasteIntoTheFieldAndGiveBack(desktop, paste, *field);
}

// A clipboard manager that takes the clipboard as soon as the text is placed, before the paste
// keystroke: the keystroke would paste the manager's content, so none goes out and the field is
// left as it was. The paste is reported as taken (the text is no longer on the clipboard for the
// user to paste) rather than as waiting there.
inline void
aClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken(const desktop_test::DesktopSession& desktop)
{
    PasteDesktop paste(desktop);
    platform::X11Pasteboard manager(desktop.display());
    paste.service.setTextPlacedHook(
        [&](const std::string&, const std::optional<std::string>&) { manager.setString("the selected words"); });
    TARNWELL_START_TEXT_WINDOW(field, &desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::clipboardTaken);

    // A keystroke's paste would have come before the outcome, which waits for a fetch after a
    // keystroke: a key typed now makes the field's first change only when no keystroke went out.
    desktop_test::XTestKeyboard(desktop.display()).tap("z");
    EXPECT_EQ(field->waitForLine("text:", desktop_test::helperLimit), "text:z") << "the field was changed";
}

// A manager keeping the selections in step re-owns the clipboard with the very text placed, before
// the keystroke: read back, it is no take, so the keystroke goes out and the field gets the text
// from that manager. That fetch cannot be seen, so the paste is not claimed: the text stays on the
// clipboard to paste by hand, and the user's clipboard comes back at the hold's end.
inline void
aClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater(const desktop_test::DesktopSession& desktop)
{
    platform::X11Pasteboard usersApplication(desktop.display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(desktop);
    platform::X11Pasteboard syncer(desktop.display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer.setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, &desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasteUnseen);

    EXPECT_EQ(field->waitForLine("text:", desktop_test::helperLimit), "text:dictated words");
    EXPECT_EQ(readerOn(desktop, paste.clock)->string(), "dictated words") << "not left to paste by hand";
    paste.passTimeTo(PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, the one wait left: set once the restore found the text still served.
    paste.clock.waitForPendingTimers(1);
    EXPECT_EQ(readerOn(desktop, paste.clock)->string(), "dictated words")
        << "the user's clipboard came back before the hold's end";
    paste.passTimeTo(PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(desktop, paste.clock, usersClipboard));
}

// The user selects the dictated text in the field and copies it (Ctrl+A, Ctrl+C) just after their
// clipboard came back: the field's application then serves the very text the paste placed, as a
// manager putting it back would, but it is the application the user works in, and the copy is
// theirs: it stays.
inline void theUsersCopyOfTheDictatedTextJustAfterTheRestoreStays(const desktop_test::DesktopSession& desktop)
{
    platform::X11Pasteboard usersApplication(desktop.display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(desktop);
    TARNWELL_START_TEXT_WINDOW(field, &desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_NO_FATAL_FAILURE(pasteIntoTheFieldAndGiveBack(desktop, paste, *field));

    desktop_test::XTestKeyboard keyboard(desktop.display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    ASSERT_TRUE(clipboardTextBecomes(desktop, paste.clock, "dictated words"))
        << "the field's copy never reached the clipboard";

    // The watch over the restored clipboard looks once more, and finds the copy.
    paste.passTimeTo(PasteService::earliestRestore + PasteService::takenPollInterval);
    EXPECT_TRUE(
        clipboardTextStays(desktop, paste.clock, "dictated words",
                           desktop_test::Clock::now() + PasteService::reownWatchLimit + PasteService::readBackLimit))
        << "the user's copy was undone";
}

// A manager keeping the selections in step serves the dictated text and quits during the hold
// (closed or restarted): the clipboard is left without an owner, as XFixes reports, or else as the
// read at the hold's end finds. Nobody copied anything, so the user's clipboard comes back then.
inline void
aClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack(const desktop_test::DesktopSession& desktop)
{
    platform::X11Pasteboard usersApplication(desktop.display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(desktop);
    auto syncer = std::make_unique<platform::X11Pasteboard>(desktop.display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer->setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, &desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasteUnseen);
    ASSERT_EQ(field->waitForLine("text:", desktop_test::helperLimit), "text:dictated words");

    syncer.reset();

    EXPECT_EQ(readerOn(desktop, paste.clock)->snapshot(), platform::Pasteboard::Contents{}) << "still owned";
    paste.catchUp();
    paste.passTimeTo(PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, or the watch over the clipboard given back: one wait is left either way.
    paste.clock.waitForPendingTimers(1);
    paste.passTimeTo(PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(desktop, paste.clock, usersClipboard));
}

} // namespace tarnwell::test
