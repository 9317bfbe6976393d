/*
 * Checks that two moments count as the same day by the local calendar date, not the UTC one. The
 * zone is state of the whole process, so a guard sets it before the first comparison and restores
 * it when the test's scope ends.
 */
#include "Platform/Foundation/LocalCalendar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Platform/Foundation/Dates.hpp"

namespace platform {
namespace {

// Sets the process time zone for one test and puts the previous one back.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* zone)
    {
        if (const char* current = std::getenv("TZ")) {
            // Copied into a string, because the setenv below may invalidate the pointer from
            // getenv.
            previous_ = current;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneGuard()
    {
        // An unset TZ and an empty one are different settings, so an unset one is removed again
        // and not set to "".
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the old zone as soon as the first of the two was destroyed.
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    std::optional<std::string> previous_;
};

// The result is dereferenced unchecked, so the text must be in valid storage form.
Dates::TimePoint at(const char* storageText)
{
    return *Dates::fromStorageText(storageText);
}

TEST(LocalCalendarTests, DaysEndAtLocalMidnightNotAtUtcMidnight)
{
    const TimeZoneGuard zone("EST5"); // five hours behind UTC all year, no tz database needed
    struct Case {
        const char* first;
        const char* second;
        bool sameDay;
        const char* reason;
    };
    // At UTC-5 the local day starts at 05:00 UTC, so 04:59:59.999 is still 23:59:59.999 on 5
    // January.
    const Case cases[] = {
        {"2025-01-06 04:59:59.999", "2025-01-06 05:00:00.000", false, "local midnight lies between them"},
        {"2025-01-05 23:00:00.000", "2025-01-06 01:00:00.000", true, "UTC midnight is 19:00 locally"},
        {"2025-01-06 05:00:00.000", "2025-01-07 04:59:59.000", true, "first and last second of one local day"},
        {"2025-01-06 12:00:00.000", "2026-01-06 12:00:00.000", false, "same day of the year, another year"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalCalendar::isSameDay(at(c.first), at(c.second)), c.sameDay) << c.reason;
        EXPECT_EQ(LocalCalendar::isSameDay(at(c.second), at(c.first)), c.sameDay) << c.reason << " (swapped)";
    }
}

} // namespace
} // namespace platform
