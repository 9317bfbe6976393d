// The Permissions tab's Accessibility row of the application binary while the desktop's launcher
// takes longer than the application's bound to give the accessibility bus: the bus did not answer,
// which refuses nothing and which no settings mend, so the row says so and offers no button. The
// launcher names its bus on the root window at once, as it does at a login, so that screen readers
// (and the test, which reads the widgets as one) and Qt's bridge reach the bus meanwhile.
// No Qt here: this file speaks X11 and runs the application binary.
#include "TarnwellMac/tests/UI/PermissionsTab.hpp"
#include "TestSupport/Desktop/RootWindowBus.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/SlowAccessibilityLauncher.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Longer than the application's 2 s for each question, well short of the 25 s Qt's bridge waits,
// without holding anything, for the address it asks for before it starts.
constexpr auto launcherDelay = 6s;

TEST(AccessibilityPermissionsEndToEndTest, ABusThatDidNotAnswerInTimeReadsAsNotAnsweringNeverAsDenied)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    const auto launcher = desktop_test::SlowAccessibilityLauncher::start(*desktop, launcherDelay);
    ASSERT_NE(launcher, nullptr) << "the slow launcher did not start";
    desktop_test::nameRootWindowBus(*desktop, launcher->address());
    desktop_test::Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());

    // As a user starts it.
    desktop_test::RunningApplication app(*desktop, std::nullopt, {}, {});
    const pid_t pid = app.process->pid();
    const auto shown = desktop_test::openPermissionsTab(*desktop, screen, pid);
    if (shown.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *shown.unavailable;
    }
    ASSERT_TRUE(shown.main) << "no main window";
    ASSERT_TRUE(shown.permissions) << "the Permissions tab did not open: " << app.said();

    EXPECT_TRUE(
        desktop_test::permissionRowReads(*desktop, pid, "Accessibility", "Accessibility bus not answering", 30s))
        << app.log();
    EXPECT_FALSE(
        desktop_test::askAboutWidget(*desktop, pid, "push button", false, 0s, "Open Settings", "Accessibility").centre)
        << "the desktop's settings were offered for a bus that did not answer";
}

} // namespace
