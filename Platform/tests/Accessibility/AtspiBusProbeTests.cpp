// The probe that asks whether the accessibility bus answers, before libatspi is trusted with it,
// against buses that take a connection and never answer.
#include "TestSupport/Desktop/SilentAccessibilityBus.hpp"
#include "TestSupport/Desktop/StoppedRegistry.hpp"

#include "Platform/Accessibility/AtspiBusProbe.hpp"
#include "TestSupport/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>

namespace {

namespace AtspiBusProbe = platform::AtspiBusProbe;

// Well short of the 25 s that GDBus and libdbus wait for an answer by default, well over the
// probe's own limit.
constexpr auto probeBound = std::chrono::seconds(15);

// Puts a probe's answer and its refusal in one value, so that probes with different signatures fit
// one std::function type and their results can come back through a future.
struct Outcome {
    bool answered = false;
    platform::BusRefusal whyNot;
};

TEST(AtspiBusProbeTests, ABusThatNeverAnswersIsGivenUpWithinTheProbesLimit)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
    const auto silent = desktop_test::SilentAccessibilityBus::start(*desktop);
    ASSERT_NE(silent, nullptr) << "the silent bus did not start";

    const auto address = [] {
        Outcome outcome;
        outcome.answered = AtspiBusProbe::accessibilityBusAddress(outcome.whyNot).has_value();
        return outcome;
    };
    // This probe reports no refusal, so whyNot keeps its defaults and the row expects unanswered
    // to be false.
    const auto enable = [] { return Outcome{.answered = AtspiBusProbe::enableAccessibility(), .whyNot = {}}; };
    const auto launcher = [] {
        Outcome outcome;
        outcome.answered = AtspiBusProbe::launcherAnswers(outcome.whyNot);
        return outcome;
    };
    // Order matters: the registry is stopped when the loop reaches the first row that does not use
    // the silent session bus, and it stays stopped from then on.
    const struct {
        const char* reason;
        bool silentSessionBus;
        std::function<Outcome()> probe;
        const char* because;
        bool saysWhy; // switching accessibility on says only whether it was taken
    } rows[] = {
        {"a session bus that takes the connection and never answers its registration", true, address,
         "the session bus does not answer", true},
        {"switching accessibility on over that session bus", true, enable, "", false},
        {"asking that session bus whether a launcher runs", true, launcher, "the session bus does not answer", true},
        {"an accessibility bus whose registry is stopped: libatspi's listeners would wait there", false, address,
         "the accessibility registry does not answer", true},
    };
    std::string whyNot;
    // Lives outside the loop so that the registry is stopped once and stays so for later rows.
    // Declared after the desktop, it is also destroyed before it.
    std::unique_ptr<desktop_test::StoppedRegistry> stopped;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        // Made anew for each row, so the silent address does not carry over to the last one, which
        // has to reach the desktop's own session bus.
        testsupport::ScopedEnvironment variables;
        if (row.silentSessionBus) {
            variables.set("DBUS_SESSION_BUS_ADDRESS", silent->address());
        } else if (!stopped) {
            stopped = desktop_test::StoppedRegistry::stop(*desktop, whyNot);
            ASSERT_NE(stopped, nullptr) << whyNot;
        }
        // The probe needs a thread of its own for wait_for to time it. If the bound passes, the
        // future's destructor still waits for the probe to return, and since it is declared after
        // variables, that happens before the row's environment goes away.
        auto probing = std::async(std::launch::async, row.probe);
        ASSERT_EQ(probing.wait_for(probeBound), std::future_status::ready) << "the probe waited for the bus";
        const Outcome outcome = probing.get();
        EXPECT_FALSE(outcome.answered);
        EXPECT_NE(outcome.whyNot.reason.find(row.because), std::string::npos) << outcome.whyNot.reason;
        // Tells a bus that stayed silent from one that said no; both leave answered false, so the
        // flag is checked on its own.
        EXPECT_EQ(outcome.whyNot.unanswered, row.saysWhy) << "a silence read as a refusal: " << outcome.whyNot.reason;
    }
}

// The launcher's status, which toolkits read before they join the bus: a launcher that hangs is
// given up within the limit as an answer that did not come; where no launcher runs or no session
// bus is there, nothing waits; a session bus that refuses is a refusal, not a silence.
TEST(AtspiBusProbeTests, TheLaunchersStatusIsAskedWithinTheLimitAndOnlyASilenceReadsAsUnanswered)
{
    TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
    // Where there is nothing to wait on, the expected answer is true. The last two rows both
    // expect false and differ in unanswered: a socket nobody listens on fails at once, while the
    // hanging launcher runs into the limit.
    const struct {
        const char* reason;
        std::optional<std::string> sessionBus; // the desktop's when none
        desktop_test::SilentAccessibilityBus::Launcher launcher;
        bool answered;
        bool unanswered;
        const char* because;
    } rows[] = {
        {"no launcher runs yet (the bus starts one when asked for the address): nothing to wait on", std::nullopt,
         desktop_test::SilentAccessibilityBus::Launcher::none, true, false, ""},
        {"no session bus: nothing to wait on", "", desktop_test::SilentAccessibilityBus::Launcher::none, true, false,
         ""},
        {"a session bus socket nobody listens on refuses at once", "unix:path=/nonexistent/tarnwell-bus",
         desktop_test::SilentAccessibilityBus::Launcher::none, false, false, "the session bus does not answer"},
        {"a launcher that hangs never answers for its status", std::nullopt,
         desktop_test::SilentAccessibilityBus::Launcher::mute, false, true,
         "the accessibility bus launcher does not answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        testsupport::ScopedEnvironment variables;
        if (row.sessionBus) {
            variables.set("DBUS_SESSION_BUS_ADDRESS", *row.sessionBus);
            // Without an address, D-Bus clients look for a socket named bus in this directory.
            // Pointing it at a path that does not exist keeps them from finding the session bus of
            // whoever runs the tests.
            variables.set("XDG_RUNTIME_DIR", "/nonexistent");
        }
        // Scoped to the row, so a hanging launcher is gone before another row starts. It stays
        // null for rows that want none, which also skips the check at the end.
        std::unique_ptr<desktop_test::SilentAccessibilityBus> launcher;
        if (row.launcher != desktop_test::SilentAccessibilityBus::Launcher::none) {
            launcher = desktop_test::SilentAccessibilityBus::start(*desktop, row.launcher);
            ASSERT_NE(launcher, nullptr) << "the hanging launcher did not start";
        }
        auto probing = std::async(std::launch::async, [] {
            Outcome outcome;
            outcome.answered = AtspiBusProbe::launcherAnswers(outcome.whyNot);
            return outcome;
        });
        // As in the test above, the bound only catches a probe that hangs; it does not measure the
        // probe's own limit.
        ASSERT_EQ(probing.wait_for(probeBound), std::future_status::ready) << "the probe waited for the launcher";
        const Outcome outcome = probing.get();
        EXPECT_EQ(outcome.answered, row.answered) << outcome.whyNot.reason;
        EXPECT_EQ(outcome.whyNot.unanswered, row.unanswered) << outcome.whyNot.reason;
        EXPECT_NE(outcome.whyNot.reason.find(row.because), std::string::npos) << outcome.whyNot.reason;
        if (launcher) {
            // Shows that the silence came from the launcher: a probe that gave up without asking
            // for the status would otherwise pass this row too.
            EXPECT_NE(launcher->said().find("asked org.freedesktop.DBus.Properties.GetAll"), std::string::npos)
                << "the launcher was not asked for its status";
        }
    }
}

} // namespace
