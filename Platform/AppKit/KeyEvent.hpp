#pragma once

#include "Platform/AppKit/ModifierFlags.hpp"

#include <string>

namespace platform {

// A key press seen by a monitor: the keysym name ("Escape", "a") and the modifiers held.
struct KeyEvent {
    std::string key;
    ModifierFlags modifiers = ModifierFlags::none;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

} // namespace platform
