// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include <QImage>

#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/ImageComparison.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <future>
#include <map>
#include <memory>

using desktop_test::decodedImage;
using desktop_test::helperLimit;
using desktop_test::largestChannelDifference;
using platform::Pasteboard;
using platform::PasteboardRepresentation;

namespace {

// The user's clipboard before the dictation, served by another application: text and an image.
const Pasteboard::Contents usersClipboard = {
    PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)),
};

// The real desktop behind the paste service, which runs on its own main thread.
class PasteDesktop {
public:
    explicit PasteDesktop(const desktop_test::DesktopSession& desktop)
        : pasteboard(desktop.display()),
          keys(desktop.display()),
          keyboard(desktop.display()),
          workspace(desktop.display()),
          service(pasteboard, keys, keyboard, workspace, mainThread, platform::SystemClock::shared())
    {
    }

    // Pastes on the main thread and waits for the outcome.
    tarnwell::PasteOutcome pasteAndWait(std::string text)
    {
        std::promise<platform::TaskHandle<tarnwell::PasteOutcome>> started;
        mainThread.post([&] { started.set_value(service.pasteText(text, "record-1")); });
        return started.get_future().get().get();
    }

    // Starts watching on the main thread, as the panel offering the text does, for a take within
    // `limit`.
    platform::TaskHandle<bool> watchForATake(std::chrono::milliseconds limit)
    {
        std::promise<platform::TaskHandle<bool>> started;
        mainThread.post([&] {
            started.set_value(platform::spawn(mainThread, service.takenWithin(limit), platform::SystemClock::shared()));
        });
        return started.get_future().get();
    }

    platform::X11Pasteboard pasteboard;
    platform::X11KeyEventPoster keys;
    platform::X11KeyboardState keyboard;
    platform::X11Workspace workspace;
    platform::SerialExecutor mainThread;
    tarnwell::PasteService service;
};

// Waits until another client reads `expected` from the clipboard, at most `limit`.
bool clipboardComesBack(const desktop_test::DesktopSession& desktop, const Pasteboard::Contents& expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    platform::X11Pasteboard checker(desktop.display());
    const auto deadline = desktop_test::Clock::now() + limit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker.snapshot() == expected) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the clipboard's text is `text`, at most helperLimit; when it came.
std::optional<desktop_test::Clock::time_point> clipboardTextBecomes(const desktop_test::DesktopSession& desktop,
                                                                    const std::string& text)
{
    platform::X11Pasteboard checker(desktop.display());
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker.string() == text) {
            return desktop_test::Clock::now();
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Whether the clipboard's text stays `text` until `until`, looked at as often as a take is.
bool clipboardTextStays(const desktop_test::DesktopSession& desktop, const std::string& text,
                        desktop_test::Clock::time_point until)
{
    platform::X11Pasteboard checker(desktop.display());
    while (desktop_test::Clock::now() < until) {
        if (checker.string() != text) {
            return false;
        }
        desktop_test::pauseBetweenLooks(tarnwell::PasteService::takenPollInterval);
    }
    return checker.string() == text;
}

} // namespace

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard));
}

// A clipboard manager that takes the clipboard as soon as the text is placed, before the paste
// keystroke: the keystroke would paste the manager's content, so none goes out and the field is
// left as it was. The paste is reported as taken (the text is no longer on the clipboard for the
// user to paste) rather than as waiting there.
TEST(PasteServiceDesktopTests, AClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard manager(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string&, const std::optional<std::string>&) { manager.setString("the selected words"); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::clipboardTaken);

    // A keystroke's paste would have come before the outcome, which waits for a fetch after a
    // keystroke: a key typed now makes the field's first change only when no keystroke went out.
    desktop_test::XTestKeyboard(desktop->display()).tap("z");
    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:z") << "the field was changed";
}

// A manager keeping the selections in step re-owns the clipboard with the very text placed, before
// the keystroke: read back, it is no take, so the keystroke goes out and the field gets the text
// from that manager. That fetch cannot be seen, so the paste is not claimed: the text stays on the
// clipboard to paste by hand, and the user's clipboard comes back at the hold's end.
TEST(PasteServiceDesktopTests, AClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard syncer(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer.setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    const auto restoreDue = desktop_test::Clock::now() + tarnwell::PasteService::unfetchedHoldLimit;
    EXPECT_EQ(platform::X11Pasteboard(desktop->display()).string(), "dictated words") << "not left to paste by hand";
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard, tarnwell::PasteService::unfetchedHoldLimit + helperLimit));
    EXPECT_GT(desktop_test::Clock::now() + tarnwell::PasteService::earliestRestore, restoreDue)
        << "the user's clipboard came back before the hold's end";
}

// The user selects the dictated text in the field and copies it (Ctrl+A, Ctrl+C) just after their
// clipboard came back: the field's application then serves the very text the paste placed, as a
// manager putting it back would, but it is the application the user works in, and the copy is
// theirs: it stays.
TEST(PasteServiceDesktopTests, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    ASSERT_TRUE(clipboardComesBack(*desktop, usersClipboard));
    // The watch for the text put back started before the restore was seen.
    const auto watchEnd = desktop_test::Clock::now() + tarnwell::PasteService::reownWatchLimit;

    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");

    const auto copied = clipboardTextBecomes(*desktop, "dictated words");
    ASSERT_TRUE(copied) << "the field's copy never reached the clipboard";
    if (*copied >= watchEnd) {
        GTEST_SKIP() << "the field's copy reached the clipboard after the watch over the restored clipboard";
    }
    EXPECT_TRUE(clipboardTextStays(*desktop, "dictated words", watchEnd + tarnwell::PasteService::readBackLimit))
        << "the user's copy was undone";
}

// A manager keeping the selections in step serves the dictated text and quits during the hold
// (closed or restarted): the clipboard is left without an owner. Nobody copied anything, so the
// user's clipboard comes back at the hold's end.
TEST(PasteServiceDesktopTests, AClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    auto syncer = std::make_unique<platform::X11Pasteboard>(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer->setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);
    ASSERT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");

    syncer.reset();

    EXPECT_EQ(platform::X11Pasteboard(desktop->display()).snapshot(), Pasteboard::Contents{}) << "still owned";
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard, tarnwell::PasteService::unfetchedHoldLimit + helperLimit));
}

// While a manager keeping the selections in step serves the dictated text, the user copies other
// text in another application, taking the clipboard from that manager, not from this process: the
// panel's watch sees the take all the same.
TEST(PasteServiceDesktopTests, ACopyWhileAnotherApplicationServesTheTextIsATake)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard syncer(desktop->display());
    paste.service.setTextPlacedHook(
        [&](const std::string& text, const std::optional<std::string>&) { syncer.setString(text); });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasteUnseen);
    auto watch = paste.watchForATake(helperLimit);

    platform::X11Pasteboard elsewhere(desktop->display());
    elsewhere.setString("copied elsewhere");

    EXPECT_TRUE(watch.get()) << "the take went unseen";
}

// A VTE terminal pastes the clipboard with Control+Shift+V; a plain Control+V would reach the
// shell as ^V.
TEST(PasteServiceDesktopTests, AVteTerminalGetsTheTextThroughControlShiftV)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    const auto sakura = desktop_test::findExecutable("sakura");
    if (!sakura) {
        GTEST_SKIP() << "sakura is not installed (scripts/setup installs it)";
    }
    PasteDesktop paste(*desktop);
    const desktop_test::TerminalReceiver received(6);
    desktop_test::ChildProcess terminal({*sakura, "-x", "sh -c '" + received.command() + "'"}, desktop->environment());
    desktop_test::Screen screen(desktop->display());
    ASSERT_TRUE(screen.waitForActiveClass("Sakura", helperLimit)) << "the terminal never got the focus";

    EXPECT_EQ(paste.pasteAndWait("ls -la"), tarnwell::PasteOutcome::pasted);
    EXPECT_EQ(received.waitForInput(helperLimit), "ls -la");
}

// A screenshot copied in a GTK application: one image offered as PNG, JPEG, TIFF and BMP (three
// names) and ICO, each encoded on request; a 4K screenshot's BMPs are 25 MB each, more than a
// snapshot keeps in all. The image is kept once, as PNG, and given back in every encoding.
TEST(PasteServiceDesktopTests, AScreenshotOnTheClipboardIsPastedOverAndComesBackInEveryEncoding)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    desktop_test::ChildProcess gtk({"/usr/bin/python3", desktop_test::helperPath("image_owner.py")},
                                   desktop->environment());
    if (!gtk.waitForLine("ready", helperLimit)) {
        GTEST_SKIP() << "the GTK image owner did not start (scripts/setup installs python3-gi and gir1.2-gtk-3.0)";
    }
    desktop_test::ClipboardApplication viewer(desktop->display());
    const auto offered = viewer.targets();
    ASSERT_TRUE(offered);
    std::map<std::string, std::vector<unsigned char>> delivered; // by GTK, each encoding it can make
    for (const auto& target : *offered) {
        if (target.starts_with("image/") || target.find("ico") != std::string::npos) {
            if (auto bytes = viewer.fetch(target)) {
                delivered[target] = std::move(*bytes);
            }
        }
    }
    ASSERT_TRUE(delivered.contains("image/png") && delivered.contains("image/bmp") && delivered.contains("image/tiff"))
        << "GTK offers the image as PNG, BMP and TIFF";
    const auto png = delivered.at("image/png");
    {
        platform::X11Pasteboard reader(desktop->display());
        std::size_t held = 0;
        for (const auto& representation : reader.snapshot()) {
            held += representation.data.size();
        }
        EXPECT_EQ(held, png.size()) << "the image is held once, as PNG";
        RecordProperty("bytesHeld", std::to_string(held));
    }
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (viewer.fetch("image/png") != png && desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(viewer.fetch("image/png") == png) << "the PNG came back byte for byte";
    const auto restored = viewer.targets();
    ASSERT_TRUE(restored);
    const QImage original = decodedImage(png);
    for (const auto& [target, bytes] : delivered) {
        SCOPED_TRACE(target);
        EXPECT_NE(std::ranges::find(*restored, target), restored->end()) << "no longer offered";
        const auto served = viewer.fetch(target);
        ASSERT_TRUE(served) << "offered but not made";
        const QImage image = decodedImage(*served);
        ASSERT_EQ(image.size(), original.size());
        // JPEG is lossy: GTK's own copy differs from the PNG as much.
        const bool lossy = target == "image/jpeg";
        const int allowed = lossy ? largestChannelDifference(decodedImage(bytes), original) + 8 : 0;
        EXPECT_LE(largestChannelDifference(image, original), allowed);
    }
}
