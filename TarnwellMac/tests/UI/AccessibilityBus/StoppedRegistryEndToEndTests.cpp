// The application a person starts while the accessibility bus takes its calls and does not answer
// them: the window, the hotkey and the end do not wait for it.
// No Qt here: this file speaks X11 and runs the application binary.
#include "TarnwellMac/tests/UI/DictatingApplication.hpp"
#include "TestSupport/Desktop/AccessibilityBusDaemon.hpp"
#include "TestSupport/Desktop/StoppedRegistry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace dictation_test {
namespace {

// Well short of the 25 s each unanswered registration holds its caller for: a window or an end that
// waited for one would not come within it.
constexpr auto promptStart = 20s;
constexpr auto promptEnd = 20s;

// What the log says when the toolkit's accessibility stays off for this run.
constexpr std::string_view accessibilityOff = "Screen readers cannot read this application until its next start";

// Whether the loopback service has been asked to transcribe a recording and to clean its text up,
// within `limit`.
bool cleanedUp(DictatingApplication& application, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        bool transcribed = false;
        bool cleaned = false;
        for (const auto& request : application.app.service.requests()) {
            transcribed = transcribed || request.path == "/v1/proxy/groq";
            for (const char* provider : desktop_test::cleanupProviders) {
                cleaned = cleaned || request.path == provider;
            }
        }
        if (transcribed && cleaned) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    return false;
}

// Starts the application as a user does beside `desktop`'s registry stopped, the launcher told
// whether a screen reader runs: the window comes within promptStart, a dictation is transcribed and
// cleaned up, and SIGTERM ends it within promptEnd with status 0.
void startDictateAndEndBesideAStoppedRegistry(platform::testing::PulseAudioTestServer& sound,
                                              desktop_test::AccessibilityBusDaemon::ScreenReader screenReader)
{
    TARNWELL_START_DESKTOP(desktop, withWindowManager);
    ASSERT_TRUE(desktop_test::AccessibilityBusDaemon::find(*desktop, screenReader))
        << "the desktop's bus did not start";
    std::string whyNot;
    const auto stopped = desktop_test::StoppedRegistry::stop(*desktop, whyNot);
    ASSERT_NE(stopped, nullptr) << whyNot;

    DictatingApplication application(*desktop, sound);
    ASSERT_TRUE(application.screen.isOpen());
    ASSERT_TRUE(
        application.screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "History"); }, promptStart))
        << "no window within " << promptStart.count() << " s\n"
        << application.app.log();
    ASSERT_TRUE(application.started()) << application.app.log();
    EXPECT_TRUE(application.app.waitForOutput(std::string(accessibilityOff), 60s)) << application.app.said();
    ASSERT_TRUE(application.dictate()) << application.app.log();
    // The recording reached the service and its text was cleaned up, which comes just before the paste.
    EXPECT_TRUE(cleanedUp(application, 60s)) << application.app.log();
    // The end of a dictation still under way is tested elsewhere; this one ends an idle application.
    EXPECT_TRUE(application.app.waitForOutput("[Dictation] Processing ended", 60s)) << application.app.log();

    application.app.process->signal(SIGTERM);
    const auto status = application.app.process->waitForStatus(promptEnd);
    ASSERT_TRUE(status) << "SIGTERM did not end the application promptly\n" << application.app.log();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << application.app.log();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << application.app.log();
}

// With the accessibility registry stopped (SIGSTOP), each question asked there waits libdbus's 25 s.
// The start asked for five of libatspi's listener registrations on the GUI thread, and the window
// came minutes late; with a screen reader on, Qt's bridge asked the registry for its listeners and
// registered there, on the GUI thread too, and the window came 50 s late, the next start as well.
TEST(SilentAccessibilityEndToEndTest, TheWindowADictationAndTheEndComeWhileTheAccessibilityRegistryIsStopped)
{
    using ScreenReader = desktop_test::AccessibilityBusDaemon::ScreenReader;
    const struct {
        const char* why;
        ScreenReader screenReader;
    } cases[] = {
        {"accessibility off: Qt's bridge stays off, libatspi's registrations are what waited", ScreenReader::off},
        {"a screen reader runs: Qt's bridge starts and asks the registry on the window's thread", ScreenReader::on},
    };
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
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        ASSERT_NO_FATAL_FAILURE(startDictateAndEndBesideAStoppedRegistry(sound, row.screenReader));
    }
}

} // namespace
} // namespace dictation_test
