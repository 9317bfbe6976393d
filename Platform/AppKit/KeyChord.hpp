#pragma once

#include "Platform/AppKit/ModifierFlags.hpp"

#include <string>

namespace platform {

// One key with modifiers held, named by its X keysym name ("v", "period", "Escape").
struct KeyChord {
    std::string key;
    ModifierFlags modifiers = ModifierFlags::none;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

} // namespace platform
