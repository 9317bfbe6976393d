#pragma once

#include "Platform/AppKit/ModifierFlags.hpp"

#include <X11/Xlib.h>

#include <array>
#include <map>
#include <vector>

namespace platform {

// The server's modifier mapping: the keys behind each modifier bit, and the bits Alt, Super and
// Num Lock sit on for this keyboard (they vary; Shift and Control do not).
struct X11ModifierMap {
    // The modifiers a shortcut or a chord may hold.
    static constexpr std::array shortcutModifiers{ModifierFlags::shift, ModifierFlags::control, ModifierFlags::alt,
                                                  ModifierFlags::super};

    unsigned int alt = 0;
    unsigned int super = 0;
    unsigned int numLock = 0;
    std::map<unsigned int, std::vector<KeyCode>> keys;

    // The server's mapping; an empty one (no keys, no bits) once the connection is lost.
    static X11ModifierMap read(Display* display);

    // The modifier bit `key` sets; 0 for a key that is no modifier.
    unsigned int bitOf(KeyCode key) const;
    // Shift, Control, Alt and Super among the modifier bits of `state`.
    ModifierFlags flagsOf(unsigned int state) const;
    // The modifier bit of one flag (Shift, Control, Alt or Super); 0 when this keyboard has none.
    unsigned int maskOf(ModifierFlags flag) const;
    // Every key behind the modifiers of `flags`.
    std::vector<KeyCode> keysOf(ModifierFlags flags) const;
};

} // namespace platform
