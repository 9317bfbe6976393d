#include "TestSupport/Desktop/DesktopSession.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <future>

using desktop_test::ChildProcess;
using platform::Pasteboard;
using platform::PasteboardRepresentation;

namespace {

constexpr auto helperLimit = std::chrono::seconds(20);

// The user's clipboard before the dictation, served by another application: text and an image.
const Pasteboard::Contents usersClipboard = {
    PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)),
};

// The real desktop behind the paste service, which runs on its own main thread.
class PasteDesktop {
public:
    explicit PasteDesktop(const desktop_test::DesktopSession& desktop)
        : pasteboard(desktop.display()), keys(desktop.display()), workspace(desktop.display()),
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

std::unique_ptr<ChildProcess> textWindow(const desktop_test::DesktopSession& desktop, std::vector<std::string> options)
{
    std::vector<std::string> argv = {"/usr/bin/python3", desktop_test::helperPath("text_window.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    auto window = std::make_unique<ChildProcess>(argv, desktop.environment());
    return window->waitForLine("ready", helperLimit) ? std::move(window) : nullptr;
}

} // namespace

TEST(PasteServiceDesktopTests, ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard usersApplication(desktop->display());
    usersApplication.setContents(usersClipboard);
    PasteDesktop paste(*desktop);
    auto field = textWindow(*desktop, {"--window-class", "TarnwellEditor"});
    if (!field) {
        GTEST_SKIP() << "the GTK test window did not start (scripts/setup installs python3-gi and gir1.2-gtk-3.0)";
    }

    paste.pasteAndWait("dictated words");

    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:dictated words");
    platform::X11Pasteboard checker(desktop->display());
    EXPECT_EQ(checker.snapshot(), usersClipboard);
}

TEST(PasteServiceDesktopTests, ATerminalWindowGetsTheTerminalPasteChord)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    PasteDesktop paste(*desktop);
    auto terminal = textWindow(*desktop, {"--window-class", "XTerm", "--terminal"});
    if (!terminal) {
        GTEST_SKIP() << "the GTK test window did not start (scripts/setup installs python3-gi and gir1.2-gtk-3.0)";
    }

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
