// The paste service over the real clipboard of a program whose X server has no XFixes (see
// XFixesQueryExtension.cpp): no change of the clipboard's owner between other clients is
// reported, and a take from this process comes only as the SelectionClear the server sends it.
#include "TarnwellMac/tests/App/DesktopClipboardLooks.hpp"
#include "TarnwellMac/tests/App/PasteDesktop.hpp"

#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

#include <memory>

using desktop_test::helperLimit;
using platform::Pasteboard;
using tarnwell::PasteOutcome;
using tarnwell::PasteService;
using tarnwell::test::clipboardComesBack;
using tarnwell::test::clipboardTextBecomes;
using tarnwell::test::clipboardTextStays;
using tarnwell::test::PasteDesktop;
using tarnwell::test::usersClipboard;

namespace {

// What the clipboard logs when the server has no XFixes: the path these tests are about ran.
constexpr std::string_view withoutXFixes = "the X server has no XFixes extension";

} // namespace

TEST(PasteServiceWithoutXFixesDesktopTests, ATextFieldGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    const platform::LogCapture log;
    PasteDesktop paste(*desktop);
    ASSERT_TRUE(log.contains(withoutXFixes)) << "the clipboard found XFixes";
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(PasteService::earliestRestore);
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard));
}

// Another application takes the clipboard from this process as soon as the text is placed: the
// SelectionClear tells of the take, and no keystroke pastes that application's content.
TEST(PasteServiceWithoutXFixesDesktopTests, AClipboardTakenBeforeTheKeystrokeGetsNoKeystroke)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard other(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string&, const std::optional<std::string>&) { other.setString("copied elsewhere"); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::clipboardTaken);

    // A keystroke's paste would have come before the outcome: a key typed now makes the field's
    // first change only when no keystroke went out.
    desktop_test::XTestKeyboard(desktop->display()).tap("z");
    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:z") << "the field was changed";
}

// The user copies the dictated text in the field (Ctrl+A, Ctrl+C) just after their clipboard came
// back. No notification names the field's application as the new owner; the one the server names
// as the SelectionClear arrives does, and the user's copy stays.
TEST(PasteServiceWithoutXFixesDesktopTests, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasted);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(PasteService::earliestRestore);
    ASSERT_TRUE(clipboardComesBack(*desktop, usersClipboard));

    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    ASSERT_TRUE(clipboardTextBecomes(*desktop, "dictated words")) << "the field's copy never reached the clipboard";

    // The watch over the restored clipboard looks once more, and finds the copy.
    paste.passTimeTo(PasteService::earliestRestore + PasteService::takenPollInterval);
    EXPECT_TRUE(
        clipboardTextStays(*desktop, "dictated words",
                           desktop_test::Clock::now() + PasteService::reownWatchLimit + PasteService::readBackLimit))
        << "the user's copy was undone";
}

// An application re-owns the clipboard with the dictated text before the keystroke (a manager
// keeping the selections in step), then quits during the hold: the clipboard is left without an
// owner, which nothing reports here. The look at the hold's end finds nobody serving the text, and
// the user's clipboard comes back.
TEST(PasteServiceWithoutXFixesDesktopTests, AClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    auto syncer = std::make_unique<platform::X11Pasteboard>(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer->setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), PasteOutcome::pasteUnseen);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");

    syncer.reset();

    EXPECT_EQ(platform::X11Pasteboard(desktop->display()).snapshot(), Pasteboard::Contents{}) << "still owned";
    paste.passTimeTo(PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, the one wait left.
    paste.clock.waitForPendingTimers(1);
    paste.passTimeTo(PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard));
}
