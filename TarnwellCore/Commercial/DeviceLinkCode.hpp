#pragma once

#include <optional>
#include <string>
#include <string_view>

// Typed link codes: 10 symbols of a 32-symbol alphabet without I, L, O and U, shown as two groups
// of five ("XXXXX-XXXXX").
namespace tarnwell::DeviceLinkCode {

inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t length = 10;

// The canonical code of what the user typed: uppercased (full Unicode mapping, so "ß" is "SS"),
// only ASCII digits and letters kept, I and L read as 1 and O as 0. Absent unless exactly 10
// symbols of the alphabet remain (a U fails).
std::optional<std::string> normalize(std::string_view typed);
// "ABCDE-FGHJK" for a 10-character code; any other text unchanged.
std::string format(std::string_view code);
// format(normalize(typed)), absent when normalize is.
std::optional<std::string> normalizedForDisplay(std::string_view typed);

} // namespace tarnwell::DeviceLinkCode
