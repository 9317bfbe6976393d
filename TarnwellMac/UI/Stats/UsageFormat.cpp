/*
 * Turns counts, durations and costs into short display texts by picking a unit from the size of
 * the value and leaving the digits to fixed(), which uses std::to_chars and so ignores the locale.
 */
#include "TarnwellMac/UI/Stats/UsageFormat.hpp"

#include <array>
#include <charconv>

namespace tarnwell::UsageFormat {

namespace {

constexpr std::string_view dash = "—";
constexpr double thousand = 1'000;
constexpr double million = 1'000'000;
constexpr double secondsPerMinute = 60;
constexpr double secondsPerHour = 3'600;

std::string scaledCount(std::int64_t count)
{
    // The unit is chosen before rounding: 999,999 gives "1000.0k" and 1,000,000 gives "1.0M".
    // Negative counts take the plain branch below.
    if (count > 999'999) {
        return fixed(static_cast<double>(count) / million, 1) + "M";
    }
    if (count < 1'000) {
        return formatInteger(count);
    }
    return fixed(static_cast<double>(count) / thousand, 1) + "k";
}

} // namespace

std::string fixed(double value, int decimals)
{
    // Room for the largest double written out in full, its sign, point and decimals.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer.data(), result.ptr);
}

std::string formatCost(double dollars)
{
    if (dollars == 0) {
        return "$0";
    }
    // The fourth decimal keeps small costs visible: 0.004 gives "$0.0040", while 0.01 already
    // gives "$0.010".
    return "$" + fixed(dollars, dollars < 0.01 ? 4 : 3);
}

std::string formatTokens(std::int64_t count)
{
    return count == 0 ? std::string(dash) : scaledCount(count);
}

std::string formatSeconds(double seconds)
{
    if (seconds == 0) {
        return std::string(dash);
    }
    // Here too the unit comes from the unrounded value: 3,599 gives "60.0 min" and 3,600 gives
    // "1.0 h".
    if (seconds >= secondsPerHour) {
        return fixed(seconds / secondsPerHour, 1) + " h";
    }
    if (seconds >= secondsPerMinute) {
        return fixed(seconds / secondsPerMinute, 1) + " min";
    }
    return fixed(seconds, 0) + " s";
}

std::string formatWordCount(std::int64_t count)
{
    return scaledCount(count);
}

std::string formatInteger(std::int64_t count)
{
    return std::to_string(count);
}

} // namespace tarnwell::UsageFormat
