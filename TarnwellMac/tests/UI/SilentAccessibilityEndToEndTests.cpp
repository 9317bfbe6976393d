// The application a person starts while the accessibility bus takes connections and does not
// answer: the window, the hotkey and the end do not wait for it.
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TarnwellMac/tests/UI/DictatingApplication.hpp"
#include "TestSupport/Desktop/SilentAccessibilityBus.hpp"
#include "TestSupport/Desktop/StoppedRegistry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace dictation_test {
namespace {

// Well short of the 25 s each unanswered registration holds its caller for: an end that waited for
// one would not come within it.
constexpr auto promptEnd = 20s;

enum class Silence { registrationUnanswered, registryStopped };

TEST(SilentAccessibilityEndToEndTest, TheWindowADictationAndTheEndComeWhileTheAccessibilityBusDoesNotAnswer)
{
    const struct {
        const char* reason;
        Silence silence;
    } rows[] = {
        {"an accessibility bus that takes a client's registration and never answers it, as a login's slow bus "
         "launcher leaves it",
         Silence::registrationUnanswered},
        {"a stopped accessibility registry, with which each of libatspi's listeners registers",
         Silence::registryStopped},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        if (const auto why = missingTools()) {
            GTEST_SKIP() << *why;
        }
        if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
            GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
        }
        auto sound = microphoneServer();
        if (const auto why = desktop_test::useTestMicrophone(sound)) {
            GTEST_SKIP() << *why;
        }
        TARNWELL_START_DESKTOP(desktop, withWindowManager);
        std::unique_ptr<desktop_test::SilentAccessibilityBus> silent;
        std::unique_ptr<desktop_test::StoppedRegistry> stopped;
        if (row.silence == Silence::registrationUnanswered) {
            // Named where the session bus is asked for the accessibility bus, which does not say that
            // accessibility is enabled: Qt's own bridge, which connects on the GUI thread wherever
            // the bus is named otherwise (AT_SPI_BUS_ADDRESS, the root window), stays away. What the
            // application asks of the bus itself is under test here, not Qt's bridge.
            silent = desktop_test::SilentAccessibilityBus::start(*desktop, true);
            ASSERT_NE(silent, nullptr) << "the silent accessibility bus did not start";
        } else {
            std::string whyNot;
            stopped = desktop_test::StoppedRegistry::stop(*desktop, whyNot);
            ASSERT_NE(stopped, nullptr) << whyNot;
        }

        DictatingApplication application(*desktop, sound);
        ASSERT_TRUE(application.screen.isOpen());
        ASSERT_TRUE(application.started()) << "no window within the usual start time\n" << application.app.log();
        if (silent) {
            EXPECT_TRUE(silent->awaitRegistration()) << "the silent bus was never asked";
        }
        ASSERT_TRUE(application.dictate()) << application.app.log();
        const auto database = application.app.root.path() / "data" / "Kestrane" / "kestrane.sqlite";
        EXPECT_TRUE(desktop_test::eventually([&] { return !desktop_test::storedRecords(database).empty(); },
                                             desktop_test::appLimit))
            << "the dictation was not stored\n"
            << application.app.log();

        application.app.process->signal(SIGTERM);
        const auto status = application.app.process->waitForStatus(promptEnd);
        ASSERT_TRUE(status) << "SIGTERM did not end the application promptly\n" << application.app.log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << application.app.log();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << application.app.log();
    }
}

} // namespace
} // namespace dictation_test
