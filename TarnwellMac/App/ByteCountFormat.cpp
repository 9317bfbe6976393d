/*
 * Turns a byte count into short text by dividing by 1000 until the rounded figure fits its unit,
 * then cutting trailing zeros. Counts below 1000 are written as whole bytes before the unit table
 * is used, so the loop starts at kilobytes.
 */
#include "TarnwellMac/App/ByteCountFormat.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace tarnwell::ByteCountFormat {

namespace {

struct Unit {
    std::string_view name;
    int decimals;
};

constexpr std::array<Unit, 5> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
constexpr double step = 1000;

// `value` with at most `decimals` digits after the point, trailing zeros and a bare point dropped.
std::string decimal(double value, int decimals)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    std::string written(text.data());
    // Zeros are cut only behind a point: with 0 decimals, "100" would otherwise shrink to "1".
    if (written.find('.') != std::string::npos) {
        written.erase(written.find_last_not_of('0') + 1);
        if (written.back() == '.') {
            written.pop_back();
        }
    }
    return written;
}

} // namespace

std::string file(std::int64_t bytes)
{
    if (bytes <= 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < static_cast<std::int64_t>(step)) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes) / step;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const double scale = std::pow(10.0, units[index].decimals);
        // Rounding comes before the limit check: 999600 bytes are 999.6 KB, which rounds to 1000,
        // so the loop moves on and writes "1 MB". The last unit is taken whatever the size.
        const double rounded = std::round(value * scale) / scale;
        // 999.96 MB is written as 1 GB, not as "1000 MB".
        if (rounded < step || index + 1 == units.size()) {
            return decimal(rounded, units[index].decimals) + " " + std::string(units[index].name);
        }
        value /= step;
    }
    return "Zero KB";
}

} // namespace tarnwell::ByteCountFormat
