/*
 * Converts modifier flags to display text and a single modifier name back to its flag, both from
 * one table. Writing uses just the leading entries, which fix each flag's one name and its place
 * in the text; reading searches the whole table, so a flag can have several accepted spellings.
 */
#include "Platform/AppKit/ModifierFlags.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace platform {

namespace {

struct ModifierName {
    ModifierFlags flag;
    std::string_view name;
};

// Display order first; the aliases after it are only read.
constexpr std::array<ModifierName, 7> modifierNames{{
    {ModifierFlags::super, "Super"},
    {ModifierFlags::control, "Control"},
    {ModifierFlags::alt, "Alt"},
    {ModifierFlags::shift, "Shift"},
    {ModifierFlags::control, "Ctrl"},
    {ModifierFlags::super, "Cmd"},
    {ModifierFlags::super, "Command"},
}};
// Covers the leading entries, whose flags are distinct. At 5, control would be written twice:
// "Control+Ctrl".
constexpr std::size_t displayedModifiers = 4;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        // The casts matter because tolower() is undefined for negative values other than EOF,
        // which a plain char may hold.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string describe(ModifierFlags flags)
{
    std::string text;
    for (std::size_t i = 0; i < displayedModifiers; ++i) {
        if (contains(flags, modifierNames[i].flag)) {
            if (!text.empty()) {
                text += '+';
            }
            text += modifierNames[i].name;
        }
    }
    return text;
}

std::optional<ModifierFlags> modifierNamed(std::string_view name)
{
    for (const auto& entry : modifierNames) {
        if (equalsIgnoringCase(entry.name, name)) {
            return entry.flag;
        }
    }
    return std::nullopt;
}

} // namespace platform
