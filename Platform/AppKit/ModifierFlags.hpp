#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Keyboard modifiers of a shortcut or a synthetic keystroke. `super` is the logo key, the
// counterpart of Command.
enum class ModifierFlags : std::uint8_t {
    none = 0,
    shift = 1 << 0,
    control = 1 << 1,
    alt = 1 << 2,
    super = 1 << 3,
};

constexpr ModifierFlags operator|(ModifierFlags a, ModifierFlags b)
{
    return static_cast<ModifierFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr ModifierFlags operator&(ModifierFlags a, ModifierFlags b)
{
    return static_cast<ModifierFlags>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool contains(ModifierFlags flags, ModifierFlags flag)
{
    return (flags & flag) == flag;
}

// "Super+Control+Alt+Shift" order, joined with '+'; empty for none.
std::string describe(ModifierFlags flags);
// One modifier name as describe() writes it, case-insensitive ("ctrl" and "cmd" too); none otherwise.
std::optional<ModifierFlags> modifierNamed(std::string_view name);

} // namespace platform
