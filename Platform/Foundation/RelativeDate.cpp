/*
 * Turns the gap between two moments into a short phrase through ICU. The signed gap in seconds
 * picks a unit from a table, is divided by it, and goes to ICU's formatter, which words past and
 * future from the sign.
 */
#include "Platform/Foundation/RelativeDate.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <string>

namespace platform::RelativeDate {

namespace {

struct Unit {
    std::int64_t seconds;
    URelativeDateTimeUnit unit;
};

// Largest first; seconds last so every span has a unit.
constexpr std::array<Unit, 7> units{{
    {365 * 86'400, UDAT_REL_UNIT_YEAR},
    {30 * 86'400, UDAT_REL_UNIT_MONTH},
    {7 * 86'400, UDAT_REL_UNIT_WEEK},
    {86'400, UDAT_REL_UNIT_DAY},
    {3'600, UDAT_REL_UNIT_HOUR},
    {60, UDAT_REL_UNIT_MINUTE},
    {1, UDAT_REL_UNIT_SECOND},
}};

icu::Locale localeNamed(std::string_view name)
{
    // ICU takes a NUL-terminated name, which a string_view need not be, so the name is copied
    // first.
    return name.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(name).c_str());
}

} // namespace

std::string abbreviated(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                        std::string_view locale)
{
    const std::int64_t offset = std::chrono::duration_cast<std::chrono::seconds>(date - now).count();
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    const Unit* chosen = &units.back();
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(localeNamed(locale), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // Integer division cuts toward zero: 90 seconds ago is -90 / 60 = -1 minute, and 364 days ago
    // is 12 months. ICU calls do nothing once status holds a failure, so the one check below
    // covers both.
    formatter.formatNumeric(static_cast<double>(offset / chosen->seconds), chosen->unit, text, status);
    if (U_FAILURE(status)) {
        return {};
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace platform::RelativeDate
