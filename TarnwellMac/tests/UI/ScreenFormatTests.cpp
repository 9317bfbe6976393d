/*
 * Checks the texts for costs, tokens, durations, percentages and elapsed time at the values where
 * the unit, the number of decimals or the rounding changes. The usage and percentage tests run
 * under a decimal-comma locale where one is installed, so formatting that follows the process
 * locale would show a comma and fail.
 */
#include "TarnwellMac/UI/Shared/PercentText.hpp"
#include "TarnwellMac/UI/Stats/InsightsText.hpp"
#include "TarnwellMac/UI/Stats/UsageFormat.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace tarnwell::test {
namespace {

// A process locale with a decimal comma, where one is installed; the texts must not follow it.
class CommaLocale {
public:
    // A null name only asks for the current locale. The answer is copied into a string because a
    // later setlocale call may overwrite the buffer it points to.
    CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            // The first locale that can be set wins. If none is installed the locale stays as it
            // was, and the tests still run but prove nothing about the comma.
            if (std::setlocale(LC_ALL, name) != nullptr) {
                return;
            }
        }
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST(ScreenFormatTest, UsageFormattersAtTheirBoundaries)
{
    // Must come before the table, since the texts are formatted while the table is being built.
    const CommaLocale locale;
    struct Row {
        const char* why;
        std::string text;
        std::string expected;
    };
    // The unit is chosen before rounding: 999,999 is below a million, so it is divided to 999.999
    // and rounds to 1000.0k, and 59.6 seconds likewise gives 60 s. A cost of 0.001234 is below a
    // cent and so keeps four decimals, 0.0012.
    const Row rows[] = {
        {"zero cost is bare", UsageFormat::formatCost(0), "$0"},
        {"below a cent shows four decimals", UsageFormat::formatCost(0.004), "$0.0040"},
        {"a cent shows three", UsageFormat::formatCost(0.01), "$0.010"},
        {"dollars show three", UsageFormat::formatCost(1.5), "$1.500"},
        {"1,234 micro-dollars in the table", UsageFormat::formatCost(1234 / 1'000'000.0), "$0.0012"},
        {"no tokens is a dash", UsageFormat::formatTokens(0), "—"},
        {"below a thousand is plain", UsageFormat::formatTokens(999), "999"},
        {"a thousand is 1.0k", UsageFormat::formatTokens(1'000), "1.0k"},
        {"999,999 stays in thousands", UsageFormat::formatTokens(999'999), "1000.0k"},
        {"a million is 1.0M", UsageFormat::formatTokens(1'000'000), "1.0M"},
        {"no audio is a dash", UsageFormat::formatSeconds(0), "—"},
        {"seconds round down", UsageFormat::formatSeconds(59.4), "59 s"},
        {"seconds round up without becoming minutes", UsageFormat::formatSeconds(59.6), "60 s"},
        {"a minute", UsageFormat::formatSeconds(60), "1.0 min"},
        {"an hour and a half", UsageFormat::formatSeconds(5'400), "1.5 h"},
        {"no words is a zero, not a dash", UsageFormat::formatWordCount(0), "0"},
        {"words scale like tokens", UsageFormat::formatWordCount(12'345), "12.3k"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST(ScreenFormatTest, PercentagesTruncateAndNeverMisbehave)
{
    const CommaLocale locale;
    struct Row {
        const char* why;
        double fraction;
        std::string whole;
    };
    // The fraction is multiplied by 100 and cut, so 0.876 gives 87 and -0.019 gives -1. Converting
    // NaN, infinity or 1e300 straight to an integer is undefined in C++, so each needs a defined
    // result.
    const Row rows[] = {
        {"truncated toward zero", 0.876, "87%"},
        {"a whole value", 0.75, "75%"},
        {"a negative value truncates toward zero", -0.019, "-1%"},
        {"no number shows 0", std::nan(""), "0%"},
        {"infinity shows 0", std::numeric_limits<double>::infinity(), "0%"},
        {"beyond the integer range is held at its end", 1e300, "9223372036854775807%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(PercentText::wholePercentText(row.fraction), row.whole);
    }
    EXPECT_EQ(InsightsText::correctionRate(0.125), "12.5%");
    EXPECT_EQ(InsightsText::correctionRate(0), "0.0%");
}

TEST(ScreenFormatTest, CascadeFooterUsesTheLargestWholeUnit)
{
    using namespace std::chrono;
    struct Row {
        const char* why;
        system_clock::duration elapsed;
        std::string text;
    };
    // Whole units are cut, not rounded: 5 minutes 59 seconds stays 5 min, and 49 hours is 2 days
    // with the odd hour dropped.
    const Row rows[] = {
        {"just now", seconds(0), "Last checked: 0 sec ago"},
        {"a clock set back counts as now", -seconds(30), "Last checked: 0 sec ago"},
        {"seconds", seconds(59), "Last checked: 59 sec ago"},
        {"minutes", minutes(5) + seconds(59), "Last checked: 5 min ago"},
        {"hours", hours(3), "Last checked: 3 hr ago"},
        {"days", hours(49), "Last checked: 2 days ago"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(InsightsText::lastChecked(row.elapsed), row.text);
    }
}

} // namespace
} // namespace tarnwell::test
