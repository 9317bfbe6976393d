#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <future>

using desktop_test::helperLimit;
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
