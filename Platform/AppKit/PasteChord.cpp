/*
 * Picks the paste keystroke for a window by looking its class up in the two lists of the header. A
 * class found in neither, like a missing one, falls through to the general chord.
 */
#include "Platform/AppKit/PasteChord.hpp"

#include <algorithm>
#include <cctype>

namespace platform::PasteChord {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& classes, std::string_view windowClass)
{
    // Compares whole names, so "xterm" matches "XTerm" but "xterm-256color" does not.
    const auto sameIgnoringCase = [windowClass](std::string_view known) {
        return std::ranges::equal(known, windowClass, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    return std::ranges::any_of(classes, sameIgnoringCase);
}

} // namespace

bool pastesPrimary(const std::optional<std::string>& windowClass)
{
    // The test for a value comes first, since dereferencing an empty optional is undefined.
    return windowClass && listed(primaryPastingWindowClasses, *windowClass);
}

KeyChord forWindowClass(const std::optional<std::string>& windowClass)
{
    if (pastesPrimary(windowClass)) {
        return KeyChord{.key = "Insert", .modifiers = ModifierFlags::shift};
    }
    if (windowClass && listed(terminalWindowClasses, *windowClass)) {
        return KeyChord{.key = "v", .modifiers = ModifierFlags::control | ModifierFlags::shift};
    }
    return KeyChord{.key = "v", .modifiers = ModifierFlags::control};
}

} // namespace platform::PasteChord
