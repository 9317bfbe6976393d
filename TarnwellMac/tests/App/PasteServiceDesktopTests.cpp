// Qt before Xlib, whose macros (Status, None) break Qt's headers.
#include <QImage>

#include "PasteDesktopScenarios.hpp"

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
using tarnwell::test::PasteDesktop;
using tarnwell::test::readerOn;

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aTextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole(*desktop);
}

TEST(PasteServiceDesktopTests, AClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken(*desktop);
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

TEST(PasteServiceDesktopTests, AClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater(*desktop);
}

TEST(PasteServiceDesktopTests, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::theUsersCopyOfTheDictatedTextJustAfterTheRestoreStays(*desktop);
}

TEST(PasteServiceDesktopTests, AClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack(*desktop);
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
    platform::X11Pasteboard elsewhere(desktop->display());

    EXPECT_TRUE(paste.takeSeenWithin(helperLimit, [&] { elsewhere.setString("copied elsewhere"); }))
        << "the take went unseen";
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
    PasteDesktop paste(*desktop);
    {
        const auto reader = readerOn(*desktop, paste.clock);
        std::size_t held = 0;
        for (const auto& representation : reader->snapshot()) {
            held += representation.data.size();
        }
        EXPECT_EQ(held, png.size()) << "the image is held once, as PNG";
        RecordProperty("bytesHeld", std::to_string(held));
    }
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
