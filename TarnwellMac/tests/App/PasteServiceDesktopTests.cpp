// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include <QImage>

#include "DesktopClipboardLooks.hpp"
#include "PasteDesktop.hpp"

#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/ImageComparison.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/Gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using desktop_test::decodedImage;
using desktop_test::helperLimit;
using desktop_test::largestChannelDifference;
using platform::Pasteboard;
using tarnwell::test::clipboardComesBack;
using tarnwell::test::clipboardTextBecomes;
using tarnwell::test::clipboardTextStays;
using tarnwell::test::PasteDesktop;
using tarnwell::test::usersClipboard;

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    EXPECT_EQ(paste.pasteAndWait("dictated words"), tarnwell::PasteOutcome::pasted);

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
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

// The take reaches the X server before the keystroke, but this process's clipboard thread, held
// meanwhile, has not yet handled its loss of the clipboard, so the change count still says ours:
// the owner the server names as the keystroke goes out is what counts, and no keystroke goes out.
TEST(PasteServiceDesktopTests, AClipboardTakenOnTheServerBeforeTheKeystrokeGetsNoneThoughItsLossIsNotYetHandled)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    platform::X11Pasteboard manager(desktop->display());
    testsupport::Gate keystrokeAsked;
    paste.keys.asked = [&] { keystrokeAsked.open(); };
    paste.service.setTextPlacedHook([&](const std::string&, const std::optional<std::string>&) {
        // The clipboard's thread is held until the keystroke was asked for: a read of our own
        // text is handed over on that thread, at once.
        testsupport::Gate held;
        paste.pasteboard.takeString(helperLimit, [&](const std::optional<std::string>&) {
            held.open();
            keystrokeAsked.wait();
        });
        held.wait();
        manager.setString("the selected words");
    });
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor", "--paste-times"});

    const auto outcome = paste.pasteAndWait("dictated words");
    keystrokeAsked.open(); // the clipboard's thread goes on, whatever was asked

    EXPECT_EQ(outcome, tarnwell::PasteOutcome::clipboardTaken);
    // A keystroke would have been answered before the outcome, which waits for a fetch after it:
    // a key typed now makes the field's first line unless the paste key came.
    desktop_test::XTestKeyboard(desktop->display()).tap("z");
    EXPECT_EQ(field->readLine(helperLimit), "text:z") << "the paste keystroke came, or the field was changed";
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
    EXPECT_EQ(platform::X11Pasteboard(desktop->display()).string(), "dictated words") << "not left to paste by hand";
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, the one wait left: set once the restore found the text still served.
    paste.clock.waitForPendingTimers(1);
    EXPECT_EQ(platform::X11Pasteboard(desktop->display()).string(), "dictated words")
        << "the user's clipboard came back before the hold's end";
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard));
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
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
    ASSERT_TRUE(clipboardComesBack(*desktop, usersClipboard));

    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.chord({"Control_L"}, "a");
    keyboard.chord({"Control_L"}, "c");
    ASSERT_TRUE(clipboardTextBecomes(*desktop, "dictated words")) << "the field's copy never reached the clipboard";

    // The watch over the restored clipboard looks once more, and finds the copy.
    paste.passTimeTo(tarnwell::PasteService::earliestRestore + tarnwell::PasteService::takenPollInterval);
    EXPECT_TRUE(clipboardTextStays(*desktop, "dictated words",
                                   desktop_test::Clock::now() + tarnwell::PasteService::reownWatchLimit +
                                       tarnwell::PasteService::readBackLimit))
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
    paste.catchUp();
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit - std::chrono::milliseconds(1));
    // The hold's end, or the watch over the clipboard given back: one wait is left either way.
    paste.clock.waitForPendingTimers(1);
    paste.passTimeTo(tarnwell::PasteService::unfetchedHoldLimit);
    EXPECT_TRUE(clipboardComesBack(*desktop, usersClipboard));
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
    // A 4K image takes it a while on a busy machine; without GTK's Python bindings it ends at once.
    if (!gtk.waitForLine("ready", desktop_test::appStartLimit)) {
        ASSERT_TRUE(gtk.waitForStatus(helperLimit)) << "the GTK image owner neither started nor ended";
        GTEST_SKIP() << "the GTK image owner ended without starting (scripts/setup installs python3-gi and "
                        "gir1.2-gtk-3.0)";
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
    paste.passTimeTo(tarnwell::PasteService::earliestRestore);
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
