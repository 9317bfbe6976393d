/*
 * Formats the distance between two moments as short text and compares it with the exact wording
 * for a locale. Both moments are passed in, so the results do not depend on the clock.
 */
#include "Platform/Foundation/RelativeDate.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RelativeDateTest, UsesTheLargestWholeUnitInEitherDirection)
{
    const std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 12 / 12}};
    struct Case {
        const char* why;
        std::chrono::system_clock::duration offset;
        const char* expected;
    };
    // Offsets are relative to now, so negative ones lie in the past. Remainders are dropped at
    // each unit: 119 seconds give 1 minute, 15 days give 2 weeks, and 65 days give 2 months of 30
    // days.
    const Case cases[] = {
        {"the same moment still names a unit", 0s, "in 0 sec."},
        {"under a minute counts seconds", -42s, "42 sec. ago"},
        {"a part unit is dropped, not rounded up", -119s, "1 min. ago"},
        {"hours once past sixty minutes", -3h - 59min, "3 hr. ago"},
        {"a day and more counts days", -26h, "1 day ago"},
        {"seven days make a week", -15 * 24h, "2 wk. ago"},
        {"thirty days make a month", -65 * 24h, "2 mo. ago"},
        {"a clock running behind the server gives a future time", 5min, "in 5 min."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RelativeDate::abbreviated(now + c.offset, now, "en_US"), c.expected);
    }
}

TEST(RelativeDateTest, WordsTheTextInTheGivenLocale)
{
    const std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 12 / 12}};
    // The locale decides word order as well as words: German puts "vor" in front where English
    // puts "ago" at the end.
    EXPECT_EQ(RelativeDate::abbreviated(now - 3h, now, "de_DE"), "vor 3 Std.");
}

} // namespace
} // namespace platform
