/*
 * Turns scalar values into log text. Both floating-point overloads share one template and differ
 * only in the limit where scientific notation begins, 2^53 for double and 2^24 for float. Integers
 * go through std::to_string, and text is copied unchanged.
 */
#include "BrackenCore/Describe.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace bracken {

namespace {

// Fixed notation inside [1e-4, limit), scientific outside, like the platform's description.
template <class Float>
std::string describeFloat(Float value, Float limit)
{
    // Settled before to_chars, which can print a sign on a NaN.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const Float magnitude = std::fabs(value);
    const bool fixed = magnitude == 0 || (magnitude >= Float(1e-4) && magnitude < limit);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    // The shortest fixed form of a whole value has no point: 3.0 comes out as "3" and becomes
    // "3.0".
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    if (!fixed) {
        // "1e+16" keeps two exponent digits at least, as the platform prints it.
        const auto e = text.find('e');
        // Skips the 'e' and the exponent's sign: for "1e+16" this leaves "16", while "1e+" is kept
        // as the front part.
        const std::string_view digits = std::string_view(text).substr(e + 2);
        std::string scientific = text.substr(0, e + 2);
        if (digits.size() < 2) scientific += '0';
        scientific.append(digits);
        return scientific;
    }
    return text;
}

} // namespace

std::string describe(std::string_view text)
{
    return std::string(text);
}

std::string describe(bool value)
{
    return value ? "true" : "false";
}

std::string describe(double value)
{
    return describeFloat(value, 0x1p53);
}

std::string describe(float value)
{
    return describeFloat(value, 0x1p24f);
}

std::string describe(long long value)
{
    return std::to_string(value);
}

std::string describe(unsigned long long value)
{
    return std::to_string(value);
}

} // namespace bracken
