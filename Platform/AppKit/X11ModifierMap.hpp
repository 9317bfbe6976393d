#pragma once

#include "Platform/AppKit/ModifierFlags.hpp"

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace platform {

// The server's modifier mapping: the keys behind each modifier bit, and the bits Alt, Super and
// Num Lock sit on for this keyboard (they vary; Shift and Control do not).
struct X11ModifierMap {
    unsigned int alt = 0;
    unsigned int super = 0;
    unsigned int numLock = 0;
    std::map<unsigned int, std::vector<KeyCode>> keys;

    static X11ModifierMap read(Display* display);

    // The modifier bit `key` sets; 0 for a key that is no modifier.
    unsigned int bitOf(KeyCode key) const;
    // Shift, Control, Alt and Super among the modifier bits of `state`.
    ModifierFlags flagsOf(unsigned int state) const;
};

} // namespace platform
