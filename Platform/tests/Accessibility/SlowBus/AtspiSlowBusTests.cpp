// The accessibility's start while the accessibility bus leaves libatspi's registration unanswered,
// as at a login while the desktop starts the bus. A program of its own: libatspi stays bound to the
// first accessibility bus a process meets.
#include "TestSupport/Desktop/SilentAccessibilityBus.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/tests/Accessibility/FocusedElementOf.hpp"
#include "TestSupport/ChildRun.hpp"
#include "TestSupport/ScopedEnvironment.hpp"
#include "TestSupport/TrustAnswers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <unistd.h>

namespace {

// Long enough for any call that does not wait, well short of libdbus's 25 s, which would end a
// wait for the registration by itself.
constexpr auto atOnce = std::chrono::seconds(10);

// How many of the log's messages say the accessibility is not available.
long notAvailableMessages(const platform::LogCapture& log)
{
    const auto messages = log.messages();
    return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("[Accessibility] not available") != std::string::npos;
    });
}

// Whether `call`, made on a thread of its own, returns within atOnce; its result in `result`.
template <class Call, class Result>
bool returnsAtOnce(Call call, Result& result)
{
    auto returned = std::async(std::launch::async, std::move(call));
    if (returned.wait_for(atOnce) != std::future_status::ready) {
        return false;
    }
    result = returned.get();
    return true;
}

} // namespace

TEST(AtspiSlowBusTests, UnavailableWithoutWaitingWhileLibatspiCannotRegisterAndAvailableOnceTheBusAnswers)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    const auto silent = desktop_test::SilentAccessibilityBus::start(*desktop);
    ASSERT_NE(silent, nullptr) << "the silent accessibility bus did not start";
    // A loaded test machine answers slower than a desktop.
    platform::AtspiAccessibility accessibility(std::chrono::seconds(5));
    {
        // The session bus names the desktop's accessibility bus, which answers the probe; libatspi
        // goes to the silent one, which hangs up on its registration as a bus restarting does. Twice:
        // the use after a failed one is where libatspi, counted as initialised, ended the process.
        testsupport::ScopedEnvironment variables;
        variables.set("AT_SPI_BUS_ADDRESS", silent->address());
        for (const int use : {1, 2}) {
            SCOPED_TRACE(use);
            const platform::LogCapture log;
            bool trusted = true;
            ASSERT_TRUE(returnsAtOnce([&accessibility] { return accessibility.isProcessTrusted(); }, trusted));
            EXPECT_FALSE(trusted) << "no answer yet";
            auto answer =
                std::async(std::launch::async, [&accessibility] { return testsupport::answeredTrust(accessibility); });
            ASSERT_TRUE(silent->awaitRegistration()) << "libatspi never asked the silent bus to register";

            // While the registration waits, every read answers at once, as untrusted.
            std::shared_ptr<platform::AccessibleElement> element;
            EXPECT_TRUE(returnsAtOnce([&accessibility] { return accessibility.focusedElement(); }, element));
            EXPECT_EQ(element, nullptr);
            EXPECT_TRUE(
                returnsAtOnce([&accessibility] { return accessibility.lastFocusedElement(getpid() + 1); }, element));
            EXPECT_EQ(element, nullptr);
            platform::EventMonitorToken token;
            EXPECT_TRUE(returnsAtOnce([&accessibility] { return accessibility.observeFocusChanges(1, [] {}); }, token));
            EXPECT_EQ(token, platform::EventMonitorToken{});
            EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "the answer waits for the bus";

            silent->hangUp();
            EXPECT_FALSE(answer.get());
            EXPECT_EQ(notAvailableMessages(log), 1);
            EXPECT_TRUE(log.contains("libatspi could not connect to the accessibility bus"));
        }
    }

    // libatspi now finds the desktop's bus, which answers.
    const platform::LogCapture log;
    ASSERT_TRUE(testsupport::requestedTrust(accessibility));
    EXPECT_EQ(notAvailableMessages(log), 0);
    EXPECT_TRUE(accessibility.isProcessTrusted());
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--text", "hello brave world", "--select", "6", "11"});
    const auto element = accessibility_test::focusedElementOf(accessibility, field->pid());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->selectedText(), "brave");
}

namespace {

// Set in the child run of the test below.
constexpr const char* endingChild = "TARNWELL_END_DURING_REGISTRATION";

// The child's desktop folder, which its end leaves to this to remove: the desktop's own clean-up
// would end the silent bus, and with it the registration the end must not wait for.
void removeDesktopFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("tarnwell-desktop-" + std::to_string(getpid())), ignored);
}

} // namespace

// A session's end arrives while libatspi waits for its registration (libdbus's 25 s): the process
// ends at once, without waiting for the accessibility's thread.
TEST(AtspiSlowBusTests, TheProcessEndsWithoutWaitingForARegistrationUnderWay)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    if (std::getenv(endingChild) == nullptr) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The child ends from inside the test, its desktop and bus still up: not a leak to report.
        const auto run = testsupport::ChildRun::ofThisProgram(
            {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            {std::string(endingChild) + "=1",
             "ASAN_OPTIONS=detect_leaks=0:strict_init_order=1:intercept_tls_get_addr=0"},
            atOnce);
        ASSERT_TRUE(run.exitStatus) << "the end waited for the registration\n" << run.output;
        EXPECT_EQ(*run.exitStatus, 0) << run.output;
        EXPECT_NE(run.output.find("registration under way"), std::string::npos) << run.output;
        return;
    }
    TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
    const auto silent = desktop_test::SilentAccessibilityBus::start(*desktop);
    ASSERT_NE(silent, nullptr) << "the silent accessibility bus did not start";
    testsupport::ScopedEnvironment variables;
    variables.set("AT_SPI_BUS_ADDRESS", silent->address());
    platform::AtspiAccessibility accessibility;
    EXPECT_FALSE(accessibility.isProcessTrusted());
    ASSERT_TRUE(silent->awaitRegistration()) << "libatspi never asked the silent bus to register";
    std::atexit(removeDesktopFolder);
    std::printf("registration under way: ending\n");
    std::fflush(stdout);
    std::exit(0);
}
