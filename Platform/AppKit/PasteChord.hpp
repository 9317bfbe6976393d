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
inline constexpr std::array<std::string_view, 17> terminalWindowClasses = {
    "XTerm",
    "UXTerm",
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
    "URxvt",
    "foot",
};

// Control+V, or Control+Shift+V when `windowClass` names a terminal. No class gives Control+V.
KeyChord forWindowClass(const std::optional<std::string>& windowClass);

bool isTerminal(std::string_view windowClass);

} // namespace platform::PasteChord
