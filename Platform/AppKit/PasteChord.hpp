#pragma once

#include "Platform/AppKit/KeyChord.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The keystroke that makes the frontmost application paste the clipboard.
namespace platform::PasteChord {

// Window classes of terminal emulators, compared without regard to case: they paste with
// Control+Shift+V because Control+V reaches the program running inside them.
inline constexpr std::array<std::string_view, 15> terminalWindowClasses = {
    "Gnome-terminal",
    "org.gnome.Terminal",
    "org.gnome.Console",
    "kgx",
    "konsole",
    "Xfce4-terminal",
    "Tilix",
    "Terminator",
    "Alacritty",
    "kitty",
    "org.wezfurlong.wezterm",
    "Lxterminal",
    "Mate-terminal",
    "Sakura",
    "foot",
};

// Terminals that bind no Control+Shift+V: Shift+Insert pastes the PRIMARY selection there.
inline constexpr std::array<std::string_view, 4> primaryPastingWindowClasses = {"XTerm", "UXTerm", "URxvt", "Rxvt"};

// Shift+Insert where `windowClass` pastes PRIMARY, Control+Shift+V for the other terminals, else
// Control+V. No class gives Control+V.
KeyChord forWindowClass(const std::optional<std::string>& windowClass);

// Whether the window pastes the PRIMARY selection rather than the clipboard.
bool pastesPrimary(const std::optional<std::string>& windowClass);

} // namespace platform::PasteChord
