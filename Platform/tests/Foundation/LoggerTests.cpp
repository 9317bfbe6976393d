/*
 * Covers the path of a log line: arguments are packed with their types, formatted by os_log and
 * printf style rules, cut to a byte bound and handed to captures or to the system log writer.
 * Formatting is tested on its own through render, the rest through Logger and Console. Captures
 * see only what is logged while they live, so they are created before the calls they check. The
 * system log writer is shared by the tests, so those that replace it reset it afterwards.
 */
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/LogFormat.hpp"
#include "Platform/Foundation/LogOutput.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Packs the arguments as the typed values the formatter works on. With no arguments the list is
// empty, which is how the missing-argument case is made.
template <typename... Arguments>
std::string render(std::string_view format, const Arguments&... arguments)
{
    const std::vector<LogArgument> packed{LogArgument(arguments)...};
    return formatLogMessage(format, packed);
}

TEST(LogFormatTest, OsLogSpecifiers)
{
    // The specifier ends at the "s"; the "ms" after it is plain text.
    EXPECT_EQ(render("[Dictation-Start] startDictation:begin +%{public}sms", std::string("12")),
              "[Dictation-Start] startDictation:begin +12ms");
    EXPECT_EQ(render("[Dictation] Active profile: %{private}s (formatMode=%{public}s, bundleID=%{public}s)", "Work",
                     "flat", "nil"),
              "[Dictation] Active profile: <private> (formatMode=flat, bundleID=nil)");
    EXPECT_EQ(render("engineWasRunning=%{bool}d collecting=%{bool}d", true, false),
              "engineWasRunning=true collecting=false");
    EXPECT_EQ(render("%{BOOL}d/%{BOOL}d", 1, 0), "YES/NO");
    // The star takes its precision from the argument list first, so 0 is the number of decimals
    // and 360.0 the value.
    EXPECT_EQ(render("auto-stopped at %{public}.*fs;", 0, 360.0), "auto-stopped at 360s;");
    // 7.25 is exact in binary and lies halfway between 7.2 and 7.3; the tie goes to the even
    // digit, giving 7.2.
    EXPECT_EQ(render("audio=%{public}.*fs deadline=%{public}.*fs", 1, 7.25, 1, 6.0), "audio=7.2s deadline=6.0s");
    EXPECT_EQ(render("segment %{public}ld (expected %{public}ld got %{public}ld)", 3, std::int64_t{16000}, 15999),
              "segment 3 (expected 16000 got 15999)");
    EXPECT_EQ(render("engine.start OK on attempt %ld/3", 2), "engine.start OK on attempt 2/3");
    EXPECT_EQ(render("pid %{public}d != %{public}d", -1, 42), "pid -1 != 42");
    EXPECT_EQ(render("deviceID=%u", 73u), "deviceID=73");
    EXPECT_EQ(render("%{public}@", "whole message"), "whole message");
    // "%@" has no type of its own, so the argument's type decides how it is shown.
    EXPECT_EQ(render("%@ and %@", 0.5, 7), "0.5 and 7");
    EXPECT_EQ(render("%{private}d and %{private}@", 5, "x"), "<private> and <private>");
    EXPECT_EQ(render("%{public, bool}d", 1), "true");
}

TEST(LogFormatTest, PrintfFlagsWidthAndPrecision)
{
    EXPECT_EQ(render("%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", 500.0, 4.0, 125.0, 25.0),
              "  500.00 ms /      4 runs (  125.00 ms/run) 25.00%");
    EXPECT_EQ(render("%02d:%02d.%03d", 5, 7, 9), "05:07.009");
    EXPECT_EQ(render("%02x%02x", 0xAB, 7), "ab07");
    EXPECT_EQ(render("%.*f", 7, 0.1234567891), "0.1234568");
    EXPECT_EQ(render("%9.6f|%11.0f", -1.5, 1.0), "-1.500000|          1");
    EXPECT_EQ(render("[%-6s][%6s][%.3s]", "ab", "ab", "abcdef"), "[ab    ][    ab][abc]");
    // The first pair is width 4 and value 7, padded on the left; the minus flag in the second pads
    // 8 to width 3 on the right.
    EXPECT_EQ(render("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |");
    EXPECT_EQ(render("%+d % d", 3, 3), "+3  3");
    EXPECT_EQ(render("%.1fk", 1.25), "1.2k");
    EXPECT_EQ(render("%c%c", 'o', 107), "ok");
}

TEST(LogFormatTest, MismatchesAreRenderedNotMisread)
{
    // The argument's real type wins over the specifier: text given to "%d" stays text, and 2.5 is
    // not cut to 2. Reading by the specifier alone, as C varargs do, would be undefined behaviour
    // here.
    EXPECT_EQ(render("%d", "text"), "text");
    EXPECT_EQ(render("%s", 42), "42");
    EXPECT_EQ(render("%s %s", true, 2.0), "true 2.0");
    EXPECT_EQ(render("%f", 3), "3.000000");
    EXPECT_EQ(render("%d", 2.5), "2.5");
    EXPECT_EQ(render("%d", true), "1");
    // The length modifier sets the width to wrap in: -1 becomes 2^32 - 1 under "%u" and 2^64 - 1
    // under "%lu".
    EXPECT_EQ(render("%u", -1), "4294967295");
    EXPECT_EQ(render("%lu", -1), "18446744073709551615");
    EXPECT_EQ(render("%d", std::uint64_t{UINT64_MAX}), "18446744073709551615");
    EXPECT_EQ(render("%ld", std::int64_t{INT64_MIN}), "-9223372036854775808");
    EXPECT_EQ(render("%{bool}d", "yes"), "yes");
    // Specifiers without an argument are marked in the text, while surplus arguments, as in the
    // next line, are ignored.
    EXPECT_EQ(render("%d and %s"), "<missing> and <missing>");
    EXPECT_EQ(render("%d", 1, 2, 3), "1");
}

TEST(LogFormatTest, OddFormatsStayText)
{
    EXPECT_EQ(render("100%"), "100%");
    EXPECT_EQ(render("50%% done"), "50% done");
    // An unknown specifier or an unclosed brace is copied through as it stands.
    EXPECT_EQ(render("%k %{public"), "%k %{public");
    EXPECT_EQ(render("%{public}"), "%{public}");
    // Precision counts bytes but keeps whole characters. These letters take two bytes each, so
    // three bytes have room for one and a half, and only the first is shown.
    EXPECT_EQ(render("%.3s", "ąćę"), "ą");
    EXPECT_EQ(render("%s", static_cast<const char*>(nullptr)), "(null)");
    // A hostile width is bounded rather than allocated.
    EXPECT_EQ(render("%99999999999d", 1).size(), 1024u);
    // A width that comes from an argument has to meet the same bound as one written in the format.
    EXPECT_EQ(render("%*d", INT_MAX, 1).size(), 1024u);
    // As in printf, a negative precision counts as none given, which leaves the default of six
    // decimals.
    EXPECT_EQ(render("%.*f", -3, 1.5), "1.500000");
}

TEST(LoggerTest, CaptureSeesLevelSubsystemCategoryAndMessage)
{
    const LogCapture capture;
    const Logger log("com.tarnwell.core", "overlay");
    log.debug("d");
    log.info("Local result ready: %{public}ld chars", 12);
    log.notice("n");
    log.error("CRITICAL: %{public}s", std::string("disk full"));
    log.fault("f");
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].level, LogLevel::debug);
    EXPECT_EQ(entries[1].message, "Local result ready: 12 chars");
    EXPECT_EQ(entries[1].subsystem, "com.tarnwell.core");
    EXPECT_EQ(entries[1].category, "overlay");
    EXPECT_EQ(entries[2].level, LogLevel::notice);
    EXPECT_EQ(entries[3].level, LogLevel::error);
    EXPECT_EQ(entries[4].level, LogLevel::fault);
    EXPECT_TRUE(capture.contains("disk full"));
    EXPECT_FALSE(capture.contains("absent"));
}

TEST(LoggerTest, SystemLogLineCarriesItsOrigin)
{
    std::vector<std::string> lines;
    // The writer holds a reference to lines, so it has to be reset before lines goes out of scope.
    // The reset also comes ahead of the assertions, so a failed one cannot return with the writer
    // still in place.
    LogOutput::setSystemLogWriter([&lines](std::string_view line) { lines.emplace_back(line); });
    Logger("com.tarnwell.keyboard", "audio").notice("engine quick-restarted OK");
    LogOutput::setSystemLogWriter({});
    ASSERT_EQ(lines.size(), 1u);
    // A notice is labelled "<default>" in the line. Searching with find leaves open what stands
    // before the origin.
    EXPECT_NE(lines[0].find(" [com.tarnwell.keyboard:audio] <default> engine quick-restarted OK\n"), std::string::npos);
}

TEST(LoggerTest, CapturesStopWhenDestroyedAndNest)
{
    const Logger log("s", "c");
    const LogCapture outer;
    {
        // The inner capture does not take messages away from the outer one: both see "both", and
        // once the inner is gone the outer goes on receiving.
        const LogCapture inner;
        log.info("both");
        EXPECT_EQ(inner.messages(), std::vector<std::string>{"both"});
    }
    log.info("outer only");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"both", "outer only"}));
}

TEST(LoggerTest, ConcurrentWritersLoseNothing)
{
    const LogCapture capture;
    const ConsoleCapture console;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        workers.emplace_back([t] {
            const Logger log("s", "thread");
            for (int i = 0; i < perThread; ++i) {
                log.info("%d:%d", t, i);
                Console::print("[Worker] %d:%d", t, i);
            }
        });
    }
    for (auto& worker : workers) {
        // All writers must have finished before the captures are counted; each capture should then
        // hold 4 * 200 = 800 entries.
        worker.join();
    }
    EXPECT_EQ(capture.entries().size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(console.lines().size(), static_cast<std::size_t>(threads * perThread));
}

TEST(LogOutputTest, OverlongMessagesAndLinesAreCutToTheirStartWithinTheBound)
{
    constexpr auto bound = LogOutput::maximumMessageBytes;
    const auto marker = std::string(LogOutput::cutMarker);
    const std::string fits(bound, 'a');
    const std::string euro = "\xe2\x82\xac"; // three bytes: a cut at the bound falls inside one
    std::string euros;
    // Grows to at least twice the bound, so the text is sure to be cut.
    while (euros.size() < 2 * bound) {
        euros += euro;
    }
    // The marker counts toward the bound, so the text keeps bound minus marker bytes. For the euro
    // signs that is rounded down to a multiple of three: room for 100 bytes would keep 33 signs,
    // or 99 bytes.
    const struct {
        std::string text;
        std::string expected;
        const char* reason;
    } cases[] = {
        {fits, fits, "the bound itself stays whole"},
        {fits + "b", std::string(bound - marker.size(), 'a') + marker, "one byte more is cut, marker included"},
        {euros, euros.substr(0, (bound - marker.size()) / euro.size() * euro.size()) + marker,
         "the cut keeps whole characters"},
    };
    // An empty writer keeps the long test lines out of the real system log.
    LogOutput::setSystemLogWriter([](std::string_view) {});
    for (const auto& c : cases) {
        // New captures in every pass, so each case expects exactly one message and one line.
        const LogCapture log;
        const ConsoleCapture console;
        Logger("com.tarnwell.core", "test").error("%{public}s", c.text);
        Console::write(c.text);
        ASSERT_EQ(log.messages().size(), 1u);
        // Compared inside EXPECT_TRUE, so a failure prints the reason and not two very long
        // strings.
        EXPECT_TRUE(log.messages()[0] == c.expected) << c.reason;
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_TRUE(console.lines()[0] == c.expected) << c.reason;
    }
    LogOutput::setSystemLogWriter({});
}

// A huge text handed to a log call is cut as it becomes an argument: formatting, the message and
// the captures see at most the bound, never a whole copy of it.
TEST(LogArgumentTest, AnOverlongTextIsCutBeforeFormattingSeesIt)
{
    constexpr auto bound = LogOutput::maximumMessageBytes;
    const std::string huge = "the start " + std::string(50 * 1024 * 1024, 'x');
    // The same text in the four forms a caller may hold it in, since the cut has to happen
    // whichever one the argument is built from.
    const struct {
        LogArgument argument;
        const char* reason;
    } cases[] = {
        {LogArgument(huge), "a string"},
        {LogArgument(std::string_view(huge)), "a view of one"},
        {LogArgument(huge.c_str()), "C text"},
        {LogArgument(std::filesystem::path(huge)), "a path"},
    };
    for (const auto& c : cases) {
        const std::string seen = c.argument.description();
        EXPECT_LE(seen.size(), bound) << c.reason;
        EXPECT_TRUE(seen.starts_with("the start xxx")) << c.reason;
        EXPECT_TRUE(seen.ends_with(LogOutput::cutMarker)) << c.reason;
    }

    const LogCapture log;
    const ConsoleCapture console;
    LogOutput::setSystemLogWriter([](std::string_view) {});
    // The argument has already been cut, but "body=" and " (end)" push the message over the bound
    // again. It is cut a second time, so it ends in the marker and " (end)" is lost.
    Logger("com.tarnwell.core", "test").error("body=%{public}s (end)", huge);
    Console::print("body=%s (end)", huge);
    LogOutput::setSystemLogWriter({});
    auto written = log.messages();
    const auto printed = console.lines();
    // Log and console output are joined so that both go through the same checks.
    written.insert(written.end(), printed.begin(), printed.end());
    ASSERT_EQ(written.size(), 2u);
    for (const auto& message : written) {
        EXPECT_LE(message.size(), bound);
        EXPECT_TRUE(message.starts_with("body=the start xxx"));
        EXPECT_TRUE(message.ends_with(LogOutput::cutMarker)) << "cut, and says so";
    }
}

TEST(ConsoleTest, PrintsFormattedAndVerbatimLines)
{
    const ConsoleCapture capture;
    Console::print("[Sync] uploaded %ld records in %.2f s", 80, 1.234);
    // write does no formatting, so the percent signs and the "%d" must come out unchanged, while
    // print above rounds 1.234 to 1.23.
    Console::write("[audio] 100% verbatim %d");
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"[Sync] uploaded 80 records in 1.23 s", "[audio] 100% verbatim %d"}));
    EXPECT_TRUE(capture.contains("verbatim"));
}

} // namespace
} // namespace platform
