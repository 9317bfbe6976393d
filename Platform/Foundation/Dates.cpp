/*
 * Converts time points to and from text, always in UTC, and to and from seconds counted from
 * referenceDate. Formatting splits a time point into Fields and prints them. Parsing goes the
 * other way: a Scanner reads fixed-width pieces into Fields, and join turns those into a time
 * point. The parsers return std::nullopt for text that does not match in full or a moment that
 * does not fit. No state is shared between calls.
 */
#include "Platform/Foundation/Dates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace platform::Dates {
namespace {

using namespace std::chrono;

// join and fromSecondsSinceReferenceDate build tick counts by multiplying seconds by 1e9, which is
// right only for nanosecond ticks.
static_assert(std::is_same_v<TimePoint::duration, nanoseconds>, "time points count nanoseconds");

// Calendar date and clock time, with fraction holding the part below one second. The zeros for
// month and day are not a valid date; they are filled in before join is called.
struct Fields {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    nanoseconds fraction{0};
};

// Whole seconds (rounded down) and the nanoseconds past them, computed without converting
// back to nanoseconds, which would overflow at the ends of the representable range.
std::pair<sys_seconds, nanoseconds> splitSeconds(TimePoint time)
{
    const auto count = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto wholeSeconds = count / 1'000'000'000;
    auto rest = count % 1'000'000'000;
    // Integer division rounds toward zero, so times before 1970 need a correction. For -1 ns it
    // gives 0 s and -1 ns, which becomes -1 s and 999,999,999 ns, that is 23:59:59.999999999 on
    // 1969-12-31.
    if (rest < 0) {
        wholeSeconds -= 1;
        rest += 1'000'000'000;
    }
    return {sys_seconds{seconds{wholeSeconds}}, nanoseconds{rest}};
}

sys_days dayOf(TimePoint time)
{
    return floor<days>(splitSeconds(time).first);
}

Fields split(TimePoint time)
{
    const auto [wholeSeconds, fraction] = splitSeconds(time);
    const auto day = floor<days>(wholeSeconds);
    const year_month_day date{day};
    // floor puts the day at or before the moment, so the clock part is never negative and stays
    // below 24 hours, before 1970 too.
    const hh_mm_ss clock{wholeSeconds - day};
    return Fields{static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  fraction};
}

std::string formatDate(const Fields& f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", f.year, f.month, f.day);
    return buffer;
}

std::string formatDay(sys_days day)
{
    const year_month_day date{day};
    return formatDate(
        Fields{static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())});
}

std::string formatDateTime(const Fields& f, char separator)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%c%02d:%02d:%02d", formatDate(f).c_str(), separator, f.hour, f.minute,
                  f.second);
    return buffer;
}

std::string millisecondsText(const Fields& f)
{
    char buffer[8];
    // Cut off, not rounded: 999,999,999 ns prints as ".999". Rounding up would need a carry into
    // the seconds, which are already printed.
    std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(duration_cast<milliseconds>(f.fraction).count()));
    return buffer;
}

// Reads fixed-width text from left to right; any mismatch makes the whole parse fail.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Needs exactly `count` digits and accepts no sign or space. A failure may leave the position
    // moved and `value` half built, so callers give up on the whole text.
    bool digits(int count, int& value)
    {
        if (text_.size() - position_ < static_cast<std::size_t>(count)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[position_++];
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        return true;
    }

    // Moves on only when the character matches, so readZone can try 'Z', '+' and '-' in turn at
    // the same place.
    bool literal(char expected)
    {
        if (position_ < text_.size() && text_[position_] == expected) {
            ++position_;
            return true;
        }
        return false;
    }

    // Between `minimum` and `maximum` digits, as a fraction of a second (digits past nine dropped).
    bool fraction(int minimum, int maximum, nanoseconds& value)
    {
        long long nanos = 0;
        int count = 0;
        // Digits beyond `maximum` stay unread and make the caller's next check fail: with a
        // maximum of 3, ".1234" leaves the "4".
        while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9' && count < maximum) {
            if (count < 9) {
                nanos = nanos * 10 + (text_[position_] - '0');
            }
            ++position_;
            ++count;
        }
        if (count < minimum) {
            return false;
        }
        // Scales up to nanoseconds: ".5" gives 5 after one digit, and eight multiplications by ten
        // make it 500,000,000.
        for (int i = std::min(count, 9); i < 9; ++i) {
            nanos *= 10;
        }
        value = nanoseconds{nanos};
        return true;
    }

    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool readDate(Scanner& scanner, Fields& f)
{
    int month = 0;
    int day = 0;
    if (!(scanner.digits(4, f.year) && scanner.literal('-') && scanner.digits(2, month) && scanner.literal('-') &&
          scanner.digits(2, day))) {
        return false;
    }
    f.month = static_cast<unsigned>(month);
    f.day = static_cast<unsigned>(day);
    // ok() knows month lengths and leap years, so 2023-02-29 fails while 2024-02-29 passes.
    return year_month_day{year{f.year}, std::chrono::month{f.month}, std::chrono::day{f.day}}.ok();
}

bool readTime(Scanner& scanner, Fields& f)
{
    // The ranges are checked here because two digits can hold up to 99. A leap second written as
    // 60 is refused.
    return scanner.digits(2, f.hour) && scanner.literal(':') && scanner.digits(2, f.minute) && scanner.literal(':') &&
           scanner.digits(2, f.second) && f.hour < 24 && f.minute < 60 && f.second < 60;
}

// std::nullopt for moments the time point cannot hold (before 1677 or after 2262).
std::optional<TimePoint> join(const Fields& f, minutes zoneOffset = minutes{0})
{
    const sys_days day{year_month_day{year{f.year}, month{f.month}, std::chrono::day{f.day}}};
    // The offset is how far local time is ahead of UTC, so it is subtracted: 12:00 at +02:00 is
    // 10:00 UTC.
    const sys_seconds moment = day + hours{f.hour} + minutes{f.minute} + seconds{f.second} - zoneOffset;
    TimePoint::rep ticks = 0;
    // Four-digit years reach far beyond what 64-bit nanoseconds can hold, and signed overflow
    // would be undefined, so both steps are checked.
    if (__builtin_mul_overflow(moment.time_since_epoch().count(), TimePoint::rep{1'000'000'000}, &ticks) ||
        __builtin_add_overflow(ticks, duration_cast<nanoseconds>(f.fraction).count(), &ticks)) {
        return std::nullopt;
    }
    return TimePoint{nanoseconds{ticks}};
}

std::optional<minutes> readZone(Scanner& scanner)
{
    if (scanner.literal('Z')) {
        return minutes{0};
    }
    int sign = 0;
    if (scanner.literal('+')) {
        sign = 1;
    } else if (scanner.literal('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    int zoneHours = 0;
    int zoneMinutes = 0;
    if (!(scanner.digits(2, zoneHours) && scanner.literal(':') && scanner.digits(2, zoneMinutes)) || zoneHours > 23 ||
        zoneMinutes > 59) {
        return std::nullopt;
    }
    // The sign covers hours and minutes alike: "+05:30" gives 330 and "-05:30" gives -330.
    return minutes{sign * (zoneHours * 60 + zoneMinutes)};
}

std::optional<TimePoint> parseInternetDateTime(std::string_view text, bool withFraction)
{
    Scanner scanner(text);
    Fields f;
    if (!(readDate(scanner, f) && scanner.literal('T') && readTime(scanner, f))) {
        return std::nullopt;
    }
    // With withFraction the fraction is required, not optional. Without it, a '.' after the
    // seconds is left for readZone, which rejects it.
    if (withFraction && !(scanner.literal('.') && scanner.fraction(1, 9, f.fraction))) {
        return std::nullopt;
    }
    const auto zone = readZone(scanner);
    if (!zone || !scanner.atEnd()) {
        return std::nullopt;
    }
    return join(f, *zone);
}

} // namespace

// Digits below a millisecond are dropped, so reading the text back gives the time rounded down to
// the millisecond.
std::string storageText(TimePoint time)
{
    const auto f = split(time);
    return formatDateTime(f, ' ') + millisecondsText(f);
}

std::optional<TimePoint> fromStorageText(std::string_view text)
{
    return fromDateTimeText(text, 3);
}

// The text carries no zone and is read as UTC. The fraction must have exactly fractionDigits
// digits; with 0, no fraction may follow the seconds.
std::optional<TimePoint> fromDateTimeText(std::string_view text, int fractionDigits)
{
    Scanner scanner(text);
    Fields f;
    if (!(readDate(scanner, f) && scanner.literal(' ') && readTime(scanner, f))) {
        return std::nullopt;
    }
    if (fractionDigits > 0 && !(scanner.literal('.') && scanner.fraction(fractionDigits, fractionDigits, f.fraction))) {
        return std::nullopt;
    }
    if (!scanner.atEnd()) {
        return std::nullopt;
    }
    return join(f);
}

std::string iso8601(TimePoint time)
{
    return formatDateTime(split(time), 'T') + "Z";
}

std::string iso8601WithFractionalSeconds(TimePoint time)
{
    const auto f = split(time);
    return formatDateTime(f, 'T') + millisecondsText(f) + "Z";
}

std::optional<TimePoint> fromISO8601(std::string_view text)
{
    return parseInternetDateTime(text, false);
}

std::optional<TimePoint> fromISO8601WithFractionalSeconds(std::string_view text)
{
    return parseInternetDateTime(text, true);
}

std::optional<TimePoint> parseISO8601(std::string_view text)
{
    // The two forms exclude each other, so text is accepted by one parser at most and the order
    // does not affect the result.
    if (auto withFraction = fromISO8601WithFractionalSeconds(text)) {
        return withFraction;
    }
    return fromISO8601(text);
}

std::string dayText(TimePoint time)
{
    return formatDay(dayOf(time));
}

std::optional<TimePoint> fromDayText(std::string_view text)
{
    Scanner scanner(text);
    Fields f;
    if (!readDate(scanner, f) || !scanner.atEnd()) {
        return std::nullopt;
    }
    // The clock fields are still zero, so the result is midnight UTC at the start of that day.
    return join(f);
}

std::string weekIdentifier(TimePoint time)
{
    const auto day = dayOf(time);
    // Subtracting weekdays counts forward from Monday and gives 0 to 6 days. A Monday stays as it
    // is; Sunday 2024-03-03 goes back 6 days to 2024-02-26.
    return formatDay(day - (weekday{day} - Monday));
}

double secondsSinceReferenceDate(TimePoint time)
{
    // Near 1.7 billion seconds since 1970 a double has steps of about 0.24 microseconds, so single
    // nanoseconds are lost.
    return duration<double>(time.time_since_epoch()).count() -
           duration<double>(referenceDate.time_since_epoch()).count();
}

TimePoint fromSecondsSinceReferenceDate(double seconds)
{
    const double ticks = seconds * 1e9 + static_cast<double>(referenceDate.time_since_epoch().count());
    // 2^63 as a double; anything at or beyond it does not fit the tick count.
    constexpr double limit = 9223372036854775808.0;
    // The lower bound itself is allowed, since -2^63 fits a 64-bit count while 2^63 does not. NaN
    // and infinities are stopped here too, because llround has no defined result for them.
    if (!std::isfinite(ticks) || ticks >= limit || ticks < -limit) {
        throw std::out_of_range("seconds since the reference date out of range");
    }
    return TimePoint{TimePoint::duration{std::llround(ticks)}};
}

} // namespace platform::Dates
