// The microphone's state as the application binary shows it when the sound server is missing or
// hangs, on a private display with a private PulseAudio. A server that does not answer is no
// permission: the permissions sheet stays away, and the Permissions tab's microphone row says the
// server is not answering; once the server runs again, the next look (the window brought forward)
// reads the microphone granted without anyone pressing Grant. Widgets are read through the
// accessibility bus, as a screen reader reads them.
#include "TarnwellMac/tests/UI/PermissionsTab.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::ChildProcess;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::titled;

constexpr const char* notAnswering = "Sound server not answering";
constexpr const char* noBindings = "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): ";

// Whether the microphone row's state reads `label` within `limit`.
bool microphoneRowReads(const desktop_test::DesktopSession& desktop, pid_t pid, const std::string& label,
                        std::chrono::seconds limit)
{
    return desktop_test::permissionRowReads(desktop, pid, "Microphone", label, limit);
}

// Whether the application shows the permissions sheet, its one dialog, now. Asked once the row
// reads the state: the sheet is shown in the same step that publishes it, and the application
// answers the accessibility bus in order, so a sheet of that step is there to be found.
bool sheetShown(const desktop_test::DesktopSession& desktop, pid_t pid)
{
    return desktop_test::askAboutWidget(desktop, pid, "dialog", false, 0s).centre.has_value();
}

// The user turns to another program, then starts the application again, which brings its main
// window forward: the application becomes the active one again and reads the permissions afresh.
void comeBackToTheApplication(const desktop_test::DesktopSession& desktop, const std::string& python)
{
    ChildProcess elsewhere({python, desktop_test::helperPath("text_window.py")}, desktop.environment());
    ASSERT_TRUE(elsewhere.waitForLine("ready", 30s)) << "the other program never got the focus";
    RunningApplication again(desktop);
    const auto output =
        again.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(desktop_test::appStartLimit));
    ASSERT_TRUE(output) << "the second start did not exit";
    ASSERT_NE(output->find("brought its window forward"), std::string::npos) << *output;
}

TEST(SoundServerPermissionsEndToEndTest, WithoutASoundServerNoSheetComesUpAndTheMicrophoneRowSaysWhy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop, std::nullopt, {}, {desktop_test::accessibleQt});
    const auto shown = desktop_test::openPermissionsTab(*desktop, screen, app.process->pid());
    if (shown.unavailable) {
        GTEST_SKIP() << noBindings << *shown.unavailable;
    }
    ASSERT_TRUE(shown.main) << "no main window";
    ASSERT_TRUE(shown.permissions) << "the Permissions tab did not open";
    EXPECT_TRUE(microphoneRowReads(*desktop, app.process->pid(), notAnswering, 30s)) << app.log();
    EXPECT_FALSE(sheetShown(*desktop, app.process->pid())) << "a missing sound server raised the permissions sheet";
}

TEST(SoundServerPermissionsEndToEndTest, AHungSoundServerRaisesNoSheetAndTheRowFollowsItBackWithoutGrant)
{
    platform::testing::PulseAudioTestServer sound(desktop_test::microphoneModules);
    if (const auto why = desktop_test::useTestMicrophone(sound)) {
        GTEST_SKIP() << *why;
    }
    const auto python = desktop_test::findExecutable("/usr/bin/python3");
    if (!python) {
        GTEST_SKIP() << "needs python3 with GTK (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop, sound.serverString(), {}, {desktop_test::accessibleQt});
    const pid_t pid = app.process->pid();
    const auto shown = desktop_test::openPermissionsTab(*desktop, screen, pid);
    if (shown.unavailable) {
        GTEST_SKIP() << noBindings << *shown.unavailable;
    }
    ASSERT_TRUE(shown.main) << "no main window";
    ASSERT_TRUE(shown.permissions) << "the Permissions tab did not open";
    ASSERT_TRUE(microphoneRowReads(*desktop, pid, "Granted", 30s)) << app.log();

    sound.freeze();
    comeBackToTheApplication(*desktop, *python);
    EXPECT_TRUE(microphoneRowReads(*desktop, pid, notAnswering, 60s)) << app.log();
    EXPECT_FALSE(sheetShown(*desktop, pid)) << "a sound server that does not answer raised the permissions sheet";

    sound.resume();
    comeBackToTheApplication(*desktop, *python);
    EXPECT_TRUE(microphoneRowReads(*desktop, pid, "Granted", 60s)) << app.log();
    EXPECT_FALSE(sheetShown(*desktop, pid));
}

} // namespace
