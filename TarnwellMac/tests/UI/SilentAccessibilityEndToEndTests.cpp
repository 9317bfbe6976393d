// The application a person starts while the accessibility bus takes its calls and does not answer
// them: the window, the hotkey and the end do not wait for it.
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TarnwellMac/tests/UI/DictatingApplication.hpp"
#include "TestSupport/Desktop/StoppedRegistry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace dictation_test {
namespace {

// Well short of the 25 s each unanswered registration holds its caller for: an end that waited for
// one would not come within it.
constexpr auto promptEnd = 20s;

// With the accessibility registry stopped (SIGSTOP), each of libatspi's listener registrations
// waits libdbus's 25 s; the start asked for five of them on the GUI thread, and the window came
// minutes late.
TEST(SilentAccessibilityEndToEndTest, TheWindowADictationAndTheEndComeWhileTheAccessibilityRegistryIsStopped)
{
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
    std::string whyNot;
    const auto stopped = desktop_test::StoppedRegistry::stop(*desktop, whyNot);
    ASSERT_NE(stopped, nullptr) << whyNot;

    DictatingApplication application(*desktop, sound);
    ASSERT_TRUE(application.screen.isOpen());
    ASSERT_TRUE(application.started()) << "no window within the usual start time\n" << application.app.log();
    ASSERT_TRUE(application.dictate()) << application.app.log();
    const auto database = application.app.root.path() / "data" / "Kestrane" / "kestrane.sqlite";
    EXPECT_TRUE(desktop_test::eventually([&] { return !desktop_test::storedRecords(database).empty(); },
                                         desktop_test::appLimit))
        << "the dictation was not stored\n"
        << application.app.log();
    EXPECT_NE(application.app.log().find("[Accessibility] not available: the accessibility registry does not answer"),
              std::string::npos)
        << application.app.log();

    application.app.process->signal(SIGTERM);
    const auto status = application.app.process->waitForStatus(promptEnd);
    ASSERT_TRUE(status) << "SIGTERM did not end the application promptly\n" << application.app.log();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << application.app.log();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << application.app.log();
}

} // namespace
} // namespace dictation_test
