#include "TestSupport/Desktop/FocusAnnouncer.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/TrustAnswers.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hotkey/X11HotkeyGrabber.hpp"
#include "Platform/tests/Accessibility/FocusedElementOf.hpp"
#include "TestSupport/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

using accessibility_test::focusedElementOf;
using desktop_test::helperLimit;
using desktop_test::textWindow;

namespace {

// Whether the focused element stops being one of `pid`'s within a bound: the application hears of
// a grab through its own event queue.
bool focusLeaves(platform::Accessibility& accessibility, pid_t pid)
{
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        const auto element = accessibility.focusedElement();
        if (!element || element->processIdentifier() != pid) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return false;
}

// The last focused element of `announcer`'s process once one is known, within a bound; it is told
// to announce its focus again every `again`, since a program just started can go unheard.
std::shared_ptr<platform::AccessibleElement> lastFocusedElementOf(platform::Accessibility& accessibility,
                                                                  const desktop_test::ChildProcess& announcer)
{
    constexpr auto again = std::chrono::seconds(1);
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    auto nextAnnouncement = desktop_test::Clock::now() + again;
    while (desktop_test::Clock::now() < deadline) {
        if (auto element = accessibility.lastFocusedElement(announcer.pid())) {
            return element;
        }
        if (desktop_test::Clock::now() >= nextAnnouncement) {
            ::kill(announcer.pid(), SIGUSR1);
            nextAnnouncement += again;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return nullptr;
}

} // namespace

TEST(AtspiAccessibilityTests, WithoutASessionBusItIsNotTrustedAndNothingAborts)
{
    const platform::TemporaryDirectory runtime("no-bus");
    testsupport::ScopedEnvironment variables;
    variables.unset("DBUS_SESSION_BUS_ADDRESS");
    variables.set("XDG_RUNTIME_DIR", runtime.path().string());
    platform::AtspiAccessibility accessibility;
    EXPECT_FALSE(accessibility.isProcessTrusted());
    EXPECT_FALSE(testsupport::requestedTrust(accessibility));
    EXPECT_EQ(accessibility.focusedElement(), nullptr);
}

// libatspi passes its connection set-up a null connection when it has no bus, as
// atspi_set_main_context does after a failed registration; libdbus ends the process on one.
TEST(AtspiAccessibilityTests, TheConnectionSetUpLeavesANullConnectionAlone)
{
    const std::unique_ptr<GMainContext, void (*)(GMainContext*)> own(g_main_context_new(), g_main_context_unref);
    const struct {
        GMainContext* context;
        const char* reason;
    } cases[] = {
        {nullptr, "no context: libatspi's way of saying the default one"},
        {g_main_context_default(), "the default context, as atspi_init passes it"},
        {own.get(), "a context of its own, as atspi_set_main_context passes the worker's"},
    };
    for (const auto& setUp : cases) {
        SCOPED_TRACE(setUp.reason);
        atspi_dbus_connection_setup_with_g_main(nullptr, setUp.context);
    }
}

// libatspi's own calls of its connection set-up find the program's, first among the program's
// dynamic symbols; not exported, libatspi's would serve its connections from the GUI thread's context.
TEST(AtspiAccessibilityTests, LibatspiCallsTheProgramsConnectionSetUp)
{
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "atspi_dbus_connection_setup_with_g_main"),
              reinterpret_cast<void*>(&atspi_dbus_connection_setup_with_g_main));
}

// One test for the whole session: libatspi stays bound to the first accessibility bus it meets.
TEST(AtspiAccessibilityTests, ReadsTheFocusedFieldItsProcessSelectionAndPasswordRoleUnderOurGrabAndBesideAnotherFocus)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    // A loaded test machine answers slower than a desktop.
    platform::AtspiAccessibility accessibility(std::chrono::seconds(5));
    ASSERT_TRUE(testsupport::requestedTrust(accessibility));
    platform::X11Workspace workspace(desktop->display());

    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--text", "hello brave world", "--select", "6", "11"});
    const auto element = focusedElementOf(accessibility, field->pid());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, field->pid());
    EXPECT_EQ(element->role(), "text");
    EXPECT_FALSE(element->isSecureTextField());
    EXPECT_EQ(element->selectedText(), "brave");
    EXPECT_EQ(element->value(), "hello brave world");
    EXPECT_TRUE(element->isSameElement(*accessibility.focusedElement()));

    // Our hotkey's passive grab, held: GTK takes the focused state away from the field, whose
    // selection is still the one the user made.
    platform::X11HotkeyGrabber grabber(desktop->display());
    grabber.grab({"period", platform::ModifierFlags::super});
    desktop_test::XTestKeyboard keyboard(desktop->display());
    keyboard.press("Super_L");
    keyboard.press("period");
    EXPECT_TRUE(focusLeaves(accessibility, field->pid())) << "the grab left the field its focused state";
    const auto underGrab = accessibility.lastFocusedElement(field->pid());
    keyboard.release("period");
    keyboard.release("Super_L");
    ASSERT_NE(underGrab, nullptr);
    EXPECT_TRUE(underGrab->isSameElement(*element));
    EXPECT_EQ(underGrab->selectedText(), "brave");

    // A background program announces a focus from a window it never shows, as a clipboard
    // manager's server does: the field stays its own application's last focused element.
    const auto announcer = desktop_test::focusAnnouncer(*desktop);
    ASSERT_NE(announcer, nullptr);
    const auto announced = lastFocusedElementOf(accessibility, *announcer);
    ASSERT_NE(announced, nullptr) << "the announcement was never heard";
    EXPECT_FALSE(announced->isSameElement(*element));
    const auto fieldsLast = accessibility.lastFocusedElement(field->pid());
    ASSERT_NE(fieldsLast, nullptr);
    EXPECT_TRUE(fieldsLast->isSameElement(*element));

    auto password = textWindow(*desktop, {"--password", "--text", "secret", "--select", "0", "6"});
    ASSERT_NE(password, nullptr);
    const auto secret = focusedElementOf(accessibility, password->pid());
    ASSERT_NE(secret, nullptr);
    EXPECT_TRUE(secret->isSecureTextField());
    EXPECT_EQ(secret->role(), "password text");
    EXPECT_FALSE(secret->isSameElement(*element));
}
