/*
 * Pins down the text forms of moments in UTC, the parsers that read them back, the week's Monday
 * and the conversion to seconds since a reference date. Expected values come from the utc helper,
 * which builds them with std::chrono and not with the code under test. Most tests walk a table of
 * cases and compare exactly. Parsers answer bad text with nullopt, while seconds that no TimePoint
 * can hold throw.
 */
#include "Platform/Foundation/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform {
namespace {

using namespace std::chrono;
using Dates::TimePoint;

// Adds the time of day and a fraction to midnight of the given date. The cast drops whatever is
// finer than TimePoint's own unit. The date itself is not checked, so callers pass real ones.
TimePoint utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, nanoseconds fraction = {})
{
    return TimePoint{sys_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           duration_cast<TimePoint::duration>(fraction);
}

// The time may be finer than the text can show; the text is then the millisecond at or before it.
struct StorageCase {
    TimePoint time;
    const char* text;
};

TEST(DatesTest, StorageTextTruncatesToMillisecondsAndReadsBack)
{
    // The 1969 row shows the direction of rounding. It lies half a millisecond before the epoch,
    // so cutting toward zero would give 1970-01-01 00:00:00.000, while rounding down gives
    // 23:59:59.999.
    const StorageCase cases[] = {
        {utc(2024, 3, 5, 14, 7, 9, milliseconds{250}), "2024-03-05 14:07:09.250"},
        {utc(2024, 3, 5, 14, 7, 9, nanoseconds{250'999'999}), "2024-03-05 14:07:09.250"},
        {utc(2024, 2, 29, 23, 59, 59, nanoseconds{999'999'999}), "2024-02-29 23:59:59.999"},
        {utc(2000, 1, 1), "2000-01-01 00:00:00.000"},
        {utc(1969, 12, 31, 23, 59, 59, nanoseconds{999'500'000}), "1969-12-31 23:59:59.999"},
        {utc(2099, 12, 31, 12, 0, 0, milliseconds{1}), "2099-12-31 12:00:00.001"},
    };
    for (const auto& [time, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Dates::storageText(time), text);
        // Reading back returns the time rounded down to the millisecond, because the finer digits
        // never reached the text.
        EXPECT_EQ(Dates::fromStorageText(text), floor<milliseconds>(time));
    }
}

TEST(DatesTest, StorageTextOrderIsTimeOrder)
{
    const auto earlier = utc(2024, 9, 30, 23, 59, 59, milliseconds{999});
    const auto later = utc(2024, 10, 1);
    // Zero padding makes text order match time order: "2024-09" sorts before "2024-10", whereas an
    // unpadded "9" would sort after "10".
    EXPECT_LT(Dates::storageText(earlier), Dates::storageText(later));
}

TEST(DatesTest, RejectsTextThatIsNotExactlyTheForm)
{
    // Apart from the empty text, these are near misses of the valid form, so a lenient parser
    // would let some of them through.
    const char* bad[] = {
        "",
        "2024-03-05 14:07:09",      // no milliseconds
        "2024-03-05 14:07:09.25",   // too few digits
        "2024-03-05 14:07:09.2500", // too many digits
        "2024-03-05T14:07:09.250",  // wrong separator
        "2024-03-05 14:07:09.250Z", // trailing zone
        " 2024-03-05 14:07:09.250", // leading space
        "2024-3-05 14:07:09.250",   // short month
        "2023-02-29 00:00:00.000",  // not a leap year
        "1900-02-29 00:00:00.000",  // century, not a leap year
        "2024-04-31 00:00:00.000",  // April has 30 days
        "2024-13-01 00:00:00.000",  // month 13
        "2024-00-10 00:00:00.000",  // month 0
        "2024-01-00 00:00:00.000",  // day 0
        "2024-01-01 24:00:00.000",  // hour 24
        "2024-01-01 23:60:00.000",  // minute 60
        "2024-01-01 23:59:60.000",  // leap second
        "2024-01-01 2a:00:00.000",  // not a digit
        "2024-01-01 -1:00:00.000",  // sign
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Dates::fromStorageText(text), std::nullopt);
    }
}

TEST(DatesTest, MomentsOutsideTheTimePointRangeAreRejectedAndExtremesFormat)
{
    // These texts are well formed but lie outside what a TimePoint can hold, so the range has to
    // be checked before converting, or the arithmetic would overflow.
    EXPECT_EQ(Dates::fromStorageText("0001-01-01 00:00:00.000"), std::nullopt);
    EXPECT_EQ(Dates::fromStorageText("9999-12-31 23:59:59.999"), std::nullopt);
    EXPECT_EQ(Dates::fromISO8601("1600-01-01T00:00:00Z"), std::nullopt);
    EXPECT_EQ(Dates::fromDayText("2300-01-01"), std::nullopt);
    // Twenty-two digits would not fit in a 64-bit integer. The first nine give the nanoseconds and
    // the rest are dropped.
    EXPECT_EQ(Dates::fromDateTimeText("2024-03-05 14:07:09.1234567890123456789012", 22),
              utc(2024, 3, 5, 14, 7, 9, nanoseconds{123456789}));
    EXPECT_EQ(Dates::storageText(TimePoint::min()), "1677-09-21 00:12:43.145");
    EXPECT_EQ(Dates::storageText(TimePoint::max()), "2262-04-11 23:47:16.854");
    // This Monday lies before the earliest TimePoint, so the week has to be worked out without
    // turning its start back into a TimePoint.
    EXPECT_EQ(Dates::weekIdentifier(TimePoint::min()), "1677-09-20");
    // Only the maximum is read back. The minimum's text is rounded down and so names a moment just
    // before the range.
    EXPECT_EQ(Dates::fromStorageText(Dates::storageText(TimePoint::max())), floor<milliseconds>(TimePoint::max()));
    // The sign shows an overflow: subtracting a 2001 date from the minimum in 64-bit nanoseconds
    // would leave the range.
    EXPECT_LT(Dates::secondsSinceReferenceDate(TimePoint::min()), 0);
}

TEST(DatesTest, LeapDaysOfLeapYearsParse)
{
    EXPECT_EQ(Dates::fromStorageText("2000-02-29 00:00:00.000"), utc(2000, 2, 29));
    EXPECT_EQ(Dates::fromStorageText("2024-02-29 12:00:00.000"), utc(2024, 2, 29, 12));
}

TEST(DatesTest, DateTimeTextWithAChosenNumberOfFractionDigits)
{
    // The second argument is the exact number of fraction digits, not an upper bound: six refuses
    // ".250", and zero refuses a fraction altogether.
    EXPECT_EQ(Dates::fromDateTimeText("2024-03-05 14:07:09.250123", 6),
              utc(2024, 3, 5, 14, 7, 9, microseconds{250123}));
    EXPECT_EQ(Dates::fromDateTimeText("2024-03-05 14:07:09", 0), utc(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(Dates::fromDateTimeText("2024-03-05 14:07:09.250", 6), std::nullopt);
    EXPECT_EQ(Dates::fromDateTimeText("2024-03-05 14:07:09.250123", 0), std::nullopt);
}

TEST(DatesTest, ISO8601FormatsWholeAndFractionalSeconds)
{
    // 123.987 ms must appear as .123: the fraction is cut, not rounded to .124.
    const auto time = utc(2025, 1, 31, 9, 15, 2, nanoseconds{123'987'000});
    EXPECT_EQ(Dates::iso8601(time), "2025-01-31T09:15:02Z");
    EXPECT_EQ(Dates::iso8601WithFractionalSeconds(time), "2025-01-31T09:15:02.123Z");
    EXPECT_EQ(Dates::iso8601WithFractionalSeconds(utc(2025, 3, 4, 5, 6, 7)), "2025-03-04T05:06:07.000Z");
}

// Holds what the two strict parsers should return for one text. No row fills both, and a row with
// neither must be refused by parseISO8601 as well.
struct IsoCase {
    const char* text;
    std::optional<TimePoint> withFraction;
    std::optional<TimePoint> withoutFraction;
};

TEST(DatesTest, ISO8601ParsersAcceptOnlyTheirForm)
{
    // Offsets are subtracted to reach UTC: 00:06:07-05:30 becomes 05:36:07, and 00:30 at +01:00 on
    // New Year's Day becomes 23:30 on 31 December of the year before.
    const IsoCase cases[] = {
        {"2025-01-31T09:15:02.123Z", utc(2025, 1, 31, 9, 15, 2, milliseconds{123}), std::nullopt},
        {"2025-03-04T05:06:07Z", std::nullopt, utc(2025, 3, 4, 5, 6, 7)},
        {"2025-03-04T07:06:07+02:00", std::nullopt, utc(2025, 3, 4, 5, 6, 7)},
        {"2025-03-04T00:06:07-05:30", std::nullopt, utc(2025, 3, 4, 5, 36, 7)},
        {"2025-01-01T00:30:00.5+01:00", utc(2024, 12, 31, 23, 30, 0, milliseconds{500}), std::nullopt},
        {"2025-01-31T09:15:02.123456789Z", utc(2025, 1, 31, 9, 15, 2, nanoseconds{123456789}), std::nullopt},
        {"2025-03-04 05:06:07Z", std::nullopt, std::nullopt},
        {"2025-03-04T05:06:07", std::nullopt, std::nullopt},
        {"2025-03-04T05:06:07.Z", std::nullopt, std::nullopt},
        {"2025-03-04T05:06:07ZZ", std::nullopt, std::nullopt},
        {"2025-03-04T05:06:07+0200", std::nullopt, std::nullopt},
        {"2025-13-04T05:06:07Z", std::nullopt, std::nullopt},
        {"2025-02-29T05:06:07Z", std::nullopt, std::nullopt},
        {"2025-03-04T24:00:00Z", std::nullopt, std::nullopt},
        {"2025-03-04", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& [text, withFraction, withoutFraction] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Dates::fromISO8601WithFractionalSeconds(text), withFraction);
        EXPECT_EQ(Dates::fromISO8601(text), withoutFraction);
        // parseISO8601 takes either form, so it must agree with whichever strict parser accepted
        // the text.
        EXPECT_EQ(Dates::parseISO8601(text), withFraction ? withFraction : withoutFraction);
    }
}

TEST(DatesTest, ISO8601RoundTrips)
{
    const auto time = utc(2026, 12, 31, 23, 59, 59, milliseconds{999});
    EXPECT_EQ(Dates::parseISO8601(Dates::iso8601WithFractionalSeconds(time)), time);
    // The form without a fraction loses the 999 ms, so the result is the whole second below.
    EXPECT_EQ(Dates::parseISO8601(Dates::iso8601(time)), floor<seconds>(time));
}

struct WeekCase {
    TimePoint time;
    const char* monday;
};

TEST(DatesTest, WeekIdentifierNamesTheMondayInUtc)
{
    // A week runs from Monday 00:00:00 to the last moment of Sunday: 2026-12-06 23:59:59 still
    // belongs to 2026-11-30, and one second later the answer is 2026-12-07. The 1969 row covers
    // negative day counts, where a plain remainder could pick the wrong weekday.
    const WeekCase cases[] = {
        {utc(2026, 12, 9, 10), "2026-12-07"},          // Wednesday
        {utc(2026, 12, 13, 23, 59, 59), "2026-12-07"}, // Sunday, last second of the week
        {utc(2026, 12, 7), "2026-12-07"},              // Monday, first instant
        {utc(2026, 12, 6, 23, 59, 59), "2026-11-30"},  // Sunday before
        {utc(2027, 1, 1, 12), "2026-12-28"},           // across the year end
        {utc(2025, 1, 1), "2024-12-30"},               // New Year on a Wednesday
        {utc(2021, 1, 3, 8), "2020-12-28"},            // New Year's first Sunday
        {utc(2024, 3, 2), "2024-02-26"},               // across a leap day
        {utc(1969, 12, 31, 18), "1969-12-29"},         // before the epoch
    };
    for (const auto& [time, monday] : cases) {
        SCOPED_TRACE(monday);
        EXPECT_EQ(Dates::weekIdentifier(time), monday);
    }
}

TEST(DatesTest, DayTextBothWays)
{
    EXPECT_EQ(Dates::dayText(utc(2024, 2, 29, 23, 59, 59)), "2024-02-29");
    EXPECT_EQ(Dates::fromDayText("2024-02-29"), utc(2024, 2, 29));
    EXPECT_EQ(Dates::fromDayText("2023-02-29"), std::nullopt);
    EXPECT_EQ(Dates::fromDayText("2024-02-29 "), std::nullopt);
}

TEST(DatesTest, SecondsSinceReferenceDate)
{
    EXPECT_EQ(Dates::referenceDate, utc(2001, 1, 1));
    // One day is 86400 seconds and the half second follows as .5; moments before the reference
    // date come out negative.
    EXPECT_DOUBLE_EQ(Dates::secondsSinceReferenceDate(utc(2001, 1, 2, 0, 0, 0, milliseconds{500})), 86400.5);
    EXPECT_DOUBLE_EQ(Dates::secondsSinceReferenceDate(utc(2000, 12, 31)), -86400.0);
    EXPECT_EQ(Dates::fromSecondsSinceReferenceDate(86400.5), utc(2001, 1, 2, 0, 0, 0, milliseconds{500}));
    EXPECT_EQ(Dates::fromSecondsSinceReferenceDate(0), Dates::referenceDate);
    const auto now = utc(2026, 12, 12, 7, 40, 1, microseconds{250});
    const auto back = Dates::fromSecondsSinceReferenceDate(Dates::secondsSinceReferenceDate(now));
    // At about 8.2e8 seconds neighbouring doubles are some 0.12 microseconds apart, so the round
    // trip cannot be exact to the nanosecond and is checked to one microsecond.
    EXPECT_LE(abs(back - now), microseconds{1});
}

TEST(DatesTest, UnrepresentableSecondsAreAnError)
{
    // NaN compares false with everything, so a range check has to be written to catch it too.
    // Converting such values to an integer without a check is undefined behaviour.
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        EXPECT_THROW(Dates::fromSecondsSinceReferenceDate(value), std::out_of_range) << value;
    }
}

} // namespace
} // namespace platform
