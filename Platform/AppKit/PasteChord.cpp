#include "Platform/AppKit/PasteChord.hpp"

#include <algorithm>
#include <cctype>

namespace platform::PasteChord {

bool isTerminal(std::string_view windowClass)
{
    const auto sameIgnoringCase = [windowClass](std::string_view known) {
        return std::ranges::equal(known, windowClass, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    return std::ranges::any_of(terminalWindowClasses, sameIgnoringCase);
}

KeyChord forWindowClass(const std::optional<std::string>& windowClass)
{
    if (windowClass && isTerminal(*windowClass)) {
        return KeyChord{.key = "v", .modifiers = ModifierFlags::control | ModifierFlags::shift};
    }
    return KeyChord{.key = "v", .modifiers = ModifierFlags::control};
}

} // namespace platform::PasteChord
