/*
 * Turns a typed link code into its canonical form and a canonical one into its grouped form.
 * normalize filters the uppercased text through symbolOf and then checks what is left;
 * normalizedForDisplay chains it with format.
 */
#include "TarnwellCore/Commercial/DeviceLinkCode.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell::DeviceLinkCode {
namespace {

constexpr std::size_t kGroupLength = 5;

// The ASCII symbol a typed scalar stands for, or none when it is dropped.
std::optional<char> symbolOf(char32_t scalar)
{
    switch (scalar) {
    case U'I':
    case U'L':
        return '1';
    case U'O':
        return '0';
    default:
        break;
    }
    if ((scalar >= U'0' && scalar <= U'9') || (scalar >= U'A' && scalar <= U'Z')) {
        return static_cast<char>(scalar);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> normalize(std::string_view typed)
{
    std::string code;
    for (const char32_t scalar : platform::Text::scalars(platform::Text::uppercased(typed))) {
        if (const auto symbol = symbolOf(scalar)) {
            code.push_back(*symbol);
        }
    }
    // A U passes symbolOf and is caught only here, so it spoils the code instead of being skipped
    // like a dash.
    if (code.size() != length || code.find_first_not_of(alphabet) != std::string::npos) {
        return std::nullopt;
    }
    return code;
}

std::string format(std::string_view code)
{
    if (code.size() != length) {
        return std::string(code);
    }
    return std::string(code.substr(0, kGroupLength)) + "-" + std::string(code.substr(kGroupLength));
}

std::optional<std::string> normalizedForDisplay(std::string_view typed)
{
    const auto code = normalize(typed);
    return code ? std::optional(format(*code)) : std::nullopt;
}

} // namespace tarnwell::DeviceLinkCode
