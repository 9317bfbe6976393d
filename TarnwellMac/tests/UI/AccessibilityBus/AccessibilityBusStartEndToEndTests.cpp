// The start of the application a person starts while the accessibility bus takes connections and
// answers none, or while its launcher answers nothing: Qt's own bridge joined such a bus on the GUI
// thread before the first window, waited libdbus's 25 s (a stopped bus, minutes) and then libdbus
// aborted the process; it read a hung launcher's status there, 25 s a read.
// No Qt here: this file speaks X11 and runs the application binary.
#include "TarnwellMac/tests/UI/DictatingApplication.hpp"

#include "TestSupport/Desktop/AccessibilityBusDaemon.hpp"
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/PanelReader.hpp"
#include "TestSupport/Desktop/RootWindowBus.hpp"
#include "TestSupport/Desktop/SilentAccessibilityBus.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/StoppedProcess.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace {

using namespace dictation_test;

// What the log says when the toolkit's accessibility stays off for this run.
constexpr std::string_view accessibilityOff = "Screen readers cannot read this application until its next start";

// The panel's title while the microphone listens.
const std::string listeningTitle = "Listening...";

// An ASan build of the whole application takes a while to answer on a busy machine.
constexpr auto appLimit = 60s;

// Well short of the 25 s each question left unanswered held the window's thread for.
constexpr auto promptStart = 20s;
constexpr auto promptEnd = 20s;

// The text field a dictation is pasted into. GTK's own accessibility would wait on the same bus:
// this window does without it.
std::unique_ptr<ChildProcess> fieldWithoutAccessibility(const desktop_test::DesktopSession& desktop)
{
    return desktop_test::textWindow(desktop, {}, {"NO_AT_BRIDGE=1"});
}

// The started application's window is up and a dictation reaches the focused field.
void expectStartAndDictation(DictatingApplication& application, const desktop_test::DesktopSession& desktop)
{
    ASSERT_TRUE(application.started()) << "no window: " << application.app.said();
    EXPECT_TRUE(application.app.waitForOutput(std::string(accessibilityOff), appLimit)) << application.app.said();
    const auto field = fieldWithoutAccessibility(desktop);
    ASSERT_TRUE(field) << "the text window did not start";
    ASSERT_TRUE(application.dictate());
    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), appLimit)) << application.app.log();
    EXPECT_FALSE(application.app.process->waitForStatus(0ms)) << "the application ended: " << application.app.said();
}

// As expectStartAndDictation, with the window up within promptStart; then, once the dictation is
// through, SIGTERM ends the application within promptEnd, with status 0.
void expectPromptStartDictationAndEnd(DictatingApplication& application, const desktop_test::DesktopSession& desktop)
{
    ASSERT_TRUE(
        application.screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "History"); }, promptStart))
        << "no window within " << promptStart.count() << " s: " << application.app.said();
    ASSERT_NO_FATAL_FAILURE(expectStartAndDictation(application, desktop));
    // The end of a dictation still under way is tested elsewhere; this one ends an idle application.
    ASSERT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", appLimit)) << application.app.said();
    application.app.process->signal(SIGTERM);
    const auto status = application.app.process->waitForStatus(promptEnd);
    ASSERT_TRUE(status) << "SIGTERM did not end the application promptly: " << application.app.said();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": " << application.app.said();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << application.app.said();
}

} // namespace

// Each way a desktop names its accessibility bus, naming one that never answers a registration: the
// application starts, dictates, and says in one line that screen readers cannot read it this run.
TEST(AccessibilityBusStartEndToEndTest, ASilentBusLeavesTheStartWholeWhereverItIsNamed)
{
    enum class Named { environment, rootWindow, launcher };
    const struct {
        const char* why;
        Named named;
    } cases[] = {
        {"AT_SPI_BUS_ADDRESS, set by hand or by a remote session, goes before the session's answering bus",
         Named::environment},
        {"the root window's AT_SPI_BUS, left by a launcher whose bus hangs, goes before the session's answer",
         Named::rootWindow},
        {"org.a11y.Bus.GetAddress, from a login's launcher whose bus hangs", Named::launcher},
    };
    if (const auto why = missingTools()) {
        GTEST_SKIP() << *why;
    }
    auto sound = microphoneServer();
    if (const auto why = desktop_test::useTestMicrophone(sound)) {
        GTEST_SKIP() << *why;
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        TARNWELL_START_DESKTOP(desktop, withWindowManager);
        using Launcher = desktop_test::SilentAccessibilityBus::Launcher;
        const auto silent = desktop_test::SilentAccessibilityBus::start(
            *desktop, row.named == Named::launcher ? Launcher::namingThisBus : Launcher::none);
        ASSERT_NE(silent, nullptr) << "the silent accessibility bus did not start";
        std::vector<std::string> extra{desktop_test::accessibleQt};
        if (row.named != Named::launcher) {
            // The session's launcher runs, its bus answers, and it has named that bus on the root
            // window before the silent one is named.
            ASSERT_TRUE(desktop_test::AccessibilityBusDaemon::find(*desktop)) << "the desktop's bus did not start";
        }
        if (row.named == Named::environment) {
            extra.push_back("AT_SPI_BUS_ADDRESS=" + silent->address());
        }
        if (row.named == Named::rootWindow) {
            desktop_test::nameRootWindowBus(*desktop, silent->address());
        }

        DictatingApplication application(*desktop, sound, extra);

        ASSERT_NO_FATAL_FAILURE(expectStartAndDictation(application, *desktop));
    }
}

// The desktop's bus launcher hangs (it answers no call): the start asks it nothing on the window's
// thread, where Qt's bridge would wait libdbus's 25 s for each answer before the first window; the
// application starts, dictates, and says in one line that screen readers cannot read it this run.
TEST(AccessibilityBusStartEndToEndTest, AHangingLauncherIsAskedNothingTheWindowWaitsFor)
{
    START_DICTATION_DESKTOP(withWindowManager, desktop, sound);
    const auto launcher =
        desktop_test::SilentAccessibilityBus::start(*desktop, desktop_test::SilentAccessibilityBus::Launcher::mute);
    ASSERT_NE(launcher, nullptr) << "the hanging launcher did not start";

    // As a user starts it: Qt's bridge asks the launcher whether a screen reader is on.
    DictatingApplication application(*desktop, sound, {});

    ASSERT_NO_FATAL_FAILURE(expectStartAndDictation(application, *desktop));
    // Only the bounded question for the launcher's whole status, off the window's thread, and none of
    // the reads of one property each that Qt's bridge waits on.
    const std::string asked = launcher->said();
    EXPECT_NE(asked.find("asked org.freedesktop.DBus.Properties.GetAll\n"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("asked org.freedesktop.DBus.Properties.Get\n"), std::string::npos) << asked;
}

// The desktop's bus launcher stopped (a debugger, a machine that swaps) after it named its bus on
// the root window, as it does itself at a login: the bus answers and the launcher nothing. Qt's
// bridge joins the bus the root window names, but first read the launcher's status on the window's
// thread, 25 s a read; the window, a dictation meanwhile and the end waited for both.
TEST(AccessibilityBusStartEndToEndTest, ALauncherStoppedAfterItNamedItsBusHoldsNeitherTheWindowNorTheEnd)
{
    START_DICTATION_DESKTOP(withWindowManager, desktop, sound);
    const auto bus = desktop_test::AccessibilityBusDaemon::find(*desktop);
    ASSERT_TRUE(bus) << "the desktop's accessibility bus did not start";
    ASSERT_EQ(desktop_test::rootWindowBus(*desktop), bus->address)
        << "the launcher did not name its bus on the root window";
    const testsupport::StoppedProcess stopped(bus->launcherPid);

    // As a user starts it. The checks the window's activation starts ask the stopped launcher for
    // up to their bound: the end cancels them, and nothing of them is left at exit for the leak check.
    DictatingApplication application(*desktop, sound, {});

    ASSERT_NO_FATAL_FAILURE(expectPromptStartDictationAndEnd(application, *desktop));
}

// A stopped accessibility bus (a debugger, a machine that swaps): the start goes on without it, and
// once the bus answers again the next start is read by a screen reader.
TEST(AccessibilityBusStartEndToEndTest, AStoppedBusLeavesTheStartWholeAndTheNextStartIsReadAgain)
{
    START_DICTATION_DESKTOP(withWindowManager, desktop, sound);
    const auto bus = desktop_test::AccessibilityBusDaemon::find(*desktop);
    ASSERT_TRUE(bus) << "the desktop's accessibility bus did not start";
    {
        testsupport::StoppedProcess stopped(bus->pid);
        DictatingApplication application(*desktop, sound, {desktop_test::accessibleQt});
        ASSERT_NO_FATAL_FAILURE(expectStartAndDictation(application, *desktop));
        stopped.resume();
    }

    DictatingApplication again(*desktop, sound, {desktop_test::accessibleQt});
    ASSERT_TRUE(again.started()) << "no window: " << again.app.said();
    TARNWELL_START_PANEL_READER(reader, desktop, again.app.process->pid(), listeningTitle);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {});
    ASSERT_TRUE(again.dictate());
    EXPECT_TRUE(reader.waitForLine("showing:", appLimit)) << "a screen reader did not read the panel";
    EXPECT_TRUE(field->waitForLine("text:" + std::string(dictated), appLimit)) << again.app.log();
    EXPECT_EQ(again.app.said().find(accessibilityOff), std::string::npos) << again.app.said();
}
