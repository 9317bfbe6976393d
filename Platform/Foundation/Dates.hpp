#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Date texts used in storage and on the wire. Everything is UTC on the proleptic Gregorian
// calendar; parsers answer std::nullopt for anything that is not exactly their form or names
// no real moment (month 13, 30 February, hour 24) or one a time point cannot hold (before 1678
// or after 2261).
namespace platform::Dates {

using TimePoint = std::chrono::system_clock::time_point;

// 2001-01-01 00:00:00 UTC, the origin of `secondsSinceReferenceDate`.
inline constexpr TimePoint referenceDate{std::chrono::seconds{978307200}};

// "yyyy-MM-dd HH:mm:ss.SSS", finer parts dropped (so text order equals time order).
std::string storageText(TimePoint time);
std::optional<TimePoint> fromStorageText(std::string_view text);
// "yyyy-MM-dd HH:mm:ss" followed by exactly `fractionDigits` digits after a dot (none when 0).
std::optional<TimePoint> fromDateTimeText(std::string_view text, int fractionDigits);

// ISO 8601 internet date-time: "2025-03-04T05:06:07Z" and "2025-01-31T09:15:02.123Z".
std::string iso8601(TimePoint time);
std::string iso8601WithFractionalSeconds(TimePoint time);
// Whole seconds only; a zone of "Z" or "±HH:MM".
std::optional<TimePoint> fromISO8601(std::string_view text);
// Fractional seconds required (1 to 9 digits); a zone of "Z" or "±HH:MM".
std::optional<TimePoint> fromISO8601WithFractionalSeconds(std::string_view text);
// With fractional seconds first, then without.
std::optional<TimePoint> parseISO8601(std::string_view text);

// "yyyy-MM-dd" of the day.
std::string dayText(TimePoint time);
std::optional<TimePoint> fromDayText(std::string_view text);
// "yyyy-MM-dd" of the Monday that starts the week holding `time`.
std::string weekIdentifier(TimePoint time);

double secondsSinceReferenceDate(TimePoint time);
// Throws std::out_of_range for a value that is not finite or not representable.
TimePoint fromSecondsSinceReferenceDate(double seconds);

} // namespace platform::Dates
