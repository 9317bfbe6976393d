// The accessibility's start while the accessibility bus leaves libatspi's registration unanswered,
// as at a login while the desktop starts the bus. A program of its own: libatspi stays bound to the
// first accessibility bus a process meets.
#include "TestSupport/Desktop/SilentAccessibilityBus.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/tests/Accessibility/FocusedElementOf.hpp"
#include "TestSupport/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>

namespace {

// How many of the log's messages say the accessibility is not available.
long notAvailableMessages(const platform::LogCapture& log)
{
    const auto messages = log.messages();
    return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("[Accessibility] not available") != std::string::npos;
    });
}

} // namespace

TEST(AtspiSlowBusTests, UnavailableWhileLibatspiCannotRegisterAndAvailableOnceTheBusAnswers)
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
            auto trusted = std::async(std::launch::async, [&accessibility] { return accessibility.isProcessTrusted(); });
            ASSERT_TRUE(silent->awaitRegistration()) << "libatspi never asked the silent bus to register";
            silent->hangUp();
            EXPECT_FALSE(trusted.get());
            EXPECT_EQ(notAvailableMessages(log), 1);
            EXPECT_TRUE(log.contains("libatspi could not connect to the accessibility bus"));
        }
    }

    // libatspi now finds the desktop's bus, which answers.
    const platform::LogCapture log;
    ASSERT_TRUE(accessibility.requestTrust());
    EXPECT_EQ(notAvailableMessages(log), 0);
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--text", "hello brave world", "--select", "6", "11"});
    const auto element = accessibility_test::focusedElementOf(accessibility, field->pid());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->selectedText(), "brave");
}
