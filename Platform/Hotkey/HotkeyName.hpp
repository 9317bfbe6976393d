#pragma once

#include "Platform/Hotkey/KeyboardShortcut.hpp"

#include <string>

namespace platform {

// A named global hotkey with the shortcut it has until the user records another. The name is
// also the user-defaults key of the user's choice.
struct HotkeyName {
    std::string name;
    KeyboardShortcut defaultShortcut;
};

} // namespace platform
