/*
 * Tests level filtering, message joining, value formatting and the memory report of the
 * process-wide logger. The fixture routes output into a vector through the logging callback, and
 * each test then sets a level, logs and compares the collected text. One test removes the callback
 * to follow the path to the system log instead. Tests without the fixture check pure conversions,
 * or rely on the level having been put back to none.
 */
#include "BrackenCore/Logging.hpp"
#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bracken {
namespace {

// The shared logger is process-wide: every test leaves it as it found it.
class LoggingTest : public ::testing::Test {
protected:
    LoggingTest()
    {
        // The callback holds a pointer to this fixture, so it must be removed before the fixture
        // is destroyed.
        Logging::shared().setLoggingCallback([this](const std::string& message) { messages.push_back(message); });
    }
    ~LoggingTest() override
    {
        Logging::shared().setLoggingCallback(nullptr);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }

    std::vector<std::string> messages;
};

TEST_F(LoggingTest, OutputsMessagesAtOrAboveTheLevel)
{
    struct Case {
        Logging::LogLevel level;
        std::vector<std::string> expected;
    };
    // A level lets through itself and the levels after it in this order, and none blocks
    // everything.
    const Case cases[] = {
        {Logging::LogLevel::debug, {"d", "i", "e"}},
        {Logging::LogLevel::info, {"i", "e"}},
        {Logging::LogLevel::error, {"e"}},
        {Logging::LogLevel::none, {}},
    };
    for (const auto& c : cases) {
        messages.clear();
        Logging::shared().setLogLevel(c.level);
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
        EXPECT_EQ(messages, c.expected) << static_cast<int>(c.level);
    }
}

TEST_F(LoggingTest, JoinsItemsWithOneSpaceAndAddsNothing)
{
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::debug("Decoding", 3, "tokens at", 0.5f, true);
    // A call without items still delivers a message, an empty one.
    Logging::error();
    Logging::info(std::string("Window"), -2LL, 1.0);
    EXPECT_EQ(messages, (std::vector<std::string>{"Decoding 3 tokens at 0.5 true", "", "Window -2 1.0"}));
}

TEST_F(LoggingTest, WritesToTheSystemLogWithoutACallback)
{
    Logging::shared().setLoggingCallback(nullptr);
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    // Capturing has to start before the message is logged.
    const platform::LogCapture capture;
    Logging::info("Loaded", "TextDecoder");
    Logging::debug("filtered out");
    ASSERT_EQ(capture.messages(), (std::vector<std::string>{"Loaded TextDecoder"}));
    EXPECT_TRUE(messages.empty());
}

TEST(LoggingLevel, RawValues)
{
    EXPECT_EQ(Logging::logLevelFromRawValue(1), Logging::LogLevel::debug);
    EXPECT_EQ(Logging::logLevelFromRawValue(2), Logging::LogLevel::info);
    EXPECT_EQ(Logging::logLevelFromRawValue(3), Logging::LogLevel::error);
    EXPECT_EQ(Logging::logLevelFromRawValue(4), Logging::LogLevel::none);
    for (const int raw : {0, -1, 5, 100}) EXPECT_FALSE(Logging::logLevelFromRawValue(raw)) << raw;
    // Holds only while no earlier test leaves another level set on the shared logger.
    EXPECT_EQ(Logging::shared().logLevel(), Logging::LogLevel::none);
}

TEST(LoggingFormat, TimeWithPercentage)
{
    // The first argument is in seconds and the last in milliseconds: 0.5 s is 500 ms, over 4 runs
    // that is 125 ms each, and 500 of 2000 ms is 25%. Zero runs give an average of 0.00, while a
    // zero total gives inf.
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.5, 4, 2000), "  500.00 ms /      4 runs (  125.00 ms/run) 25.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.2345678, 0, 35.3),
              " 1234.57 ms /      0 runs (    0.00 ms/run) 3497.36%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.001, 1, 0), "    1.00 ms /      1 runs (    1.00 ms/run)   inf%");
}

TEST_F(LoggingTest, MemoryUsageIsWholeMebibytes)
{
    const auto usage = getMemoryUsage();
    EXPECT_GT(usage, 0u);
    // The bound of 1 << 20 mebibytes is one tebibyte; a figure given in bytes would soon exceed
    // it.
    EXPECT_LT(usage, 1u << 20);
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    // The report is logged at debug level, so at info nothing arrives.
    logCurrentMemoryUsage("After load");
    EXPECT_TRUE(messages.empty());
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    logCurrentMemoryUsage("After load");
    ASSERT_EQ(messages.size(), 1u);
    const std::string prefix = "After load - Memory usage: ";
    ASSERT_TRUE(messages[0].starts_with(prefix) && messages[0].ends_with(" MB")) << messages[0];
    // The 3 is the length of " MB", which leaves just the digits between prefix and unit.
    const std::string figure = messages[0].substr(prefix.size(), messages[0].size() - prefix.size() - 3);
    EXPECT_EQ(figure.find_first_not_of("0123456789"), std::string::npos) << figure;
}

TEST(Describe, RendersValuesAsInterpolation)
{
    EXPECT_EQ(describe(1.0), "1.0");
    EXPECT_EQ(describe(0.1), "0.1");
    // A float is printed with the shortest digits that identify it as a float; widening it to
    // double first would show 0.10000000149011612.
    EXPECT_EQ(describe(0.1f), "0.1");
    EXPECT_EQ(describe(-2.5), "-2.5");
    EXPECT_EQ(describe(100000.0), "100000.0");
    EXPECT_EQ(describe(0.00001), "1e-05");
    EXPECT_EQ(describe(1e16), "1e+16");
    EXPECT_EQ(describe(0.0), "0.0");
    EXPECT_EQ(describe(-1.0 / 0.0), "-inf");
    EXPECT_EQ(describe(42), "42");
    EXPECT_EQ(describe(false), "false");
    EXPECT_EQ(describe("text"), "text");
    EXPECT_EQ(describe(std::vector<int>{50258, 50259}), "[50258, 50259]");
    EXPECT_EQ(describe(std::vector<float>{0.0f, 0.5f}), "[0.0, 0.5]");
    // Strings are quoted inside a list but not when described alone.
    EXPECT_EQ(describe(std::vector<std::string>{"en", "de"}), "[\"en\", \"de\"]");
    EXPECT_EQ(describe(std::vector<int>{}), "[]");
}

} // namespace
} // namespace bracken
