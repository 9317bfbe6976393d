#pragma once

#include "Platform/AppKit/KeyChord.hpp"
#include "Platform/AppKit/SelectionClaim.hpp"

#include <span>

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

    // What postClaimed() did.
    enum class ClaimedPost {
        posted,
        claimLost, // a selection had another owner: nothing was posted
        failed,    // as post() failing
    };
    // As post(), only while the X server names each of `claims` as its selection's owner: asked at
    // the moment the keystroke goes out, with nothing able to come between the look and the
    // keystroke, so that a take the server handled first is seen and one after it comes after the
    // keystroke too.
    virtual ClaimedPost postClaimed(const KeyChord& chord, std::span<const SelectionClaim> claims) = 0;
};

} // namespace platform
