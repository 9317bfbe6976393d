#pragma once

#include "Platform/AppKit/KeyChord.hpp"

namespace platform {

// Posts synthetic keystrokes to whatever window has the keyboard focus.
class KeyEventPoster {
public:
    virtual ~KeyEventPoster() = default;

    // Whether synthetic keystrokes can reach other applications at all.
    virtual bool canPost() const = 0;
    // Presses the chord's modifiers and key, then releases them in reverse order. False when the
    // keystroke could not be posted (no permission, or the key has no key code here).
    virtual bool post(const KeyChord& chord) = 0;
};

} // namespace platform
