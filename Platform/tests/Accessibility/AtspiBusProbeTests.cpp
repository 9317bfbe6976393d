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

struct Outcome {
    bool answered = false;
    std::string whyNot;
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
    const auto enable = [] { return Outcome{.answered = AtspiBusProbe::enableAccessibility(), .whyNot = {}}; };
    const struct {
        const char* reason;
        bool silentSessionBus;
        std::function<Outcome()> probe;
        const char* because;
    } rows[] = {
        {"a session bus that takes the connection and never answers its registration", true, address,
         "the session bus does not answer"},
        {"switching accessibility on over that session bus", true, enable, ""},
        {"an accessibility bus whose registry is stopped: libatspi's listeners would wait there", false, address,
         "the accessibility registry does not answer"},
    };
    std::string whyNot;
    std::unique_ptr<desktop_test::StoppedRegistry> stopped;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        testsupport::ScopedEnvironment variables;
        if (row.silentSessionBus) {
            variables.set("DBUS_SESSION_BUS_ADDRESS", silent->address());
        } else if (!stopped) {
            stopped = desktop_test::StoppedRegistry::stop(*desktop, whyNot);
            ASSERT_NE(stopped, nullptr) << whyNot;
        }
        auto probing = std::async(std::launch::async, row.probe);
        ASSERT_EQ(probing.wait_for(probeBound), std::future_status::ready) << "the probe waited for the bus";
        const Outcome outcome = probing.get();
        EXPECT_FALSE(outcome.answered);
        EXPECT_NE(outcome.whyNot.find(row.because), std::string::npos) << outcome.whyNot;
    }
}

} // namespace
