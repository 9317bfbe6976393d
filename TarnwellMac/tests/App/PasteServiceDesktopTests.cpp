#include "TestSupport/Desktop/TextWindow.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyEventPoster.hpp"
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
          workspace(desktop.display()),
          service(pasteboard, keys, workspace, mainThread, platform::SystemClock::shared())
    {
    }

    // Pastes on the main thread and waits until the paste's last step is done.
    void pasteAndWait(std::string text)
    {
        std::promise<platform::TaskHandle<void>> started;
        mainThread.post([&] { started.set_value(service.pasteText(text, "record-1")); });
        started.get_future().get().get();
    }

    platform::X11Pasteboard pasteboard;
    platform::X11KeyEventPoster keys;
    platform::X11Workspace workspace;
    platform::SerialExecutor mainThread;
    tarnwell::PasteService service;
};

} // namespace

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});

    paste.pasteAndWait("dictated words");

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    platform::X11Pasteboard checker(desktop->display());
    EXPECT_EQ(checker.snapshot(), usersClipboard);
}

TEST(PasteServiceDesktopTests, ATerminalWindowGetsTheTerminalPasteChord)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    TARNWELL_START_TEXT_WINDOW(terminal, desktop, {"--window-class", "XTerm", "--terminal"});

    paste.pasteAndWait("ls -la");

    // The first thing the terminal reports is the pasted text, not a plain Control+V.
    std::optional<std::string> first;
    while (auto line = terminal->readLine(helperLimit)) {
        if (line->starts_with("text:") || line->starts_with("key:")) {
            first = line;
            break;
        }
    }
    EXPECT_EQ(first, "text:ls -la");
}
