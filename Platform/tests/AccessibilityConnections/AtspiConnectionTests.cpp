// The accessibility's bus connections, as the application's GUI thread meets them. A program of its
// own: libatspi stays bound to the first accessibility bus a process meets.
#include "TestSupport/Desktop/FocusAnnouncer.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/TrustAnswers.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using desktop_test::Clock;
using desktop_test::helperLimit;

namespace {

// The GUI thread's part as Qt plays it: it runs the process's default GLib context between looks.
// Counts what it dispatched there; nothing of the accessibility's may be, since that thread would
// then serve a bus connection the accessibility thread frees when its application quits.
class GuiThread {
public:
    // Dispatches what is ready on the default context, then pauses before the next look.
    void turn()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {
            ++dispatched_;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }

    int dispatched() const { return dispatched_; }

private:
    int dispatched_ = 0;
};

// The last focused element of `pid` once one is known, within a bound, the GUI thread running
// meanwhile. With `announcer`, `pid` is a focus announcer, told to announce its focus again every
// second, since a program just started can go unheard.
std::shared_ptr<platform::AccessibleElement> lastFocusedElementOf(platform::Accessibility& accessibility,
                                                                  GuiThread& gui, pid_t pid, bool announcer)
{
    constexpr auto again = std::chrono::seconds(1);
    const auto deadline = Clock::now() + helperLimit;
    auto nextAnnouncement = Clock::now() + again;
    while (Clock::now() < deadline) {
        if (auto element = accessibility.lastFocusedElement(pid)) {
            return element;
        }
        if (announcer && Clock::now() >= nextAnnouncement) {
            ::kill(pid, SIGUSR1);
            nextAnnouncement += again;
        }
        gui.turn();
    }
    return nullptr;
}

// Whether the GTK program `pid` listens on a socket of its own within a bound, the GUI thread running
// meanwhile: it opens one when libatspi, meeting it on the bus, asks for it, and libatspi connects.
bool offersItsOwnConnection(GuiThread& gui, pid_t pid)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        return false;
    }
    const auto socket = std::filesystem::path(runtime) / ("at-spi2-socket-" + std::to_string(pid));
    const auto deadline = Clock::now() + helperLimit;
    while (!std::filesystem::exists(socket) && Clock::now() < deadline) {
        gui.turn();
    }
    return std::filesystem::exists(socket);
}

} // namespace

// A background program claims the accessibility focus and quits right after, over and over, while
// the selection of a field is read as a voice edit reads it. Each program that joins the bus gets a
// connection of its own from libatspi, which goes when the program quits.
TEST(AtspiConnectionTests, ProgramsThatQuitRightAfterClaimingTheFocusLeaveTheGuiThreadAlone)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    // A loaded test machine answers slower than a desktop.
    platform::AtspiAccessibility accessibility(std::chrono::seconds(5));
    ASSERT_TRUE(testsupport::requestedTrust(accessibility));
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--text", "hello brave world", "--select", "6", "11"});
    GuiThread gui;
    ASSERT_NE(lastFocusedElementOf(accessibility, gui, field->pid(), false), nullptr);

    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        auto announcer = desktop_test::focusAnnouncer(*desktop);
        ASSERT_NE(announcer, nullptr);
        const auto announced = lastFocusedElementOf(accessibility, gui, announcer->pid(), true);
        ASSERT_NE(announced, nullptr) << "the announcement was never heard";
        ASSERT_TRUE(offersItsOwnConnection(gui, announcer->pid())) << "libatspi was offered no connection to open";
        announcer.reset();

        EXPECT_EQ(announced->selectedText(), std::nullopt) << "its program has quit";
        const auto fieldsLast = accessibility.lastFocusedElement(field->pid());
        ASSERT_NE(fieldsLast, nullptr);
        EXPECT_EQ(fieldsLast->selectedText(), "brave");
        gui.turn();
    }
    EXPECT_EQ(gui.dispatched(), 0) << "the GUI thread served the accessibility's bus connections";
}
