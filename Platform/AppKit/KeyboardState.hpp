#pragma once

#include "Platform/AppKit/KeyChord.hpp"

namespace platform {

// Which keys the user holds down right now, whoever has the keyboard focus.
class KeyboardState {
public:
    virtual ~KeyboardState() = default;

    // True while the chord's key, or any key behind one of its modifiers (either Shift, say), is
    // down. A key this keyboard does not have is never down.
    virtual bool isAnyDown(const KeyChord& chord) = 0;
};

} // namespace platform
