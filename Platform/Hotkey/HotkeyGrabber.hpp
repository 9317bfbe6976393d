#pragma once

#include "Platform/Hotkey/KeyboardShortcut.hpp"

#include <cstdint>
#include <functional>

namespace platform {

// Takes key combinations away from the other applications and reports their pushes.
class HotkeyGrabber {
public:
    using GrabId = std::uint64_t;
    // Called on the grabber's own thread: true for the push's start, false for its end. Exactly
    // one end follows each start.
    using PushHandler = std::function<void(GrabId, bool down)>;

    virtual ~HotkeyGrabber() = default;

    // Set once, before the first grab.
    virtual void setPushHandler(PushHandler handler) = 0;
    // Starts reporting pushes of `shortcut`. Throws HotkeyError when the combination cannot be
    // grabbed (held by another client, unknown key); nothing is grabbed then.
    virtual GrabId grab(const KeyboardShortcut& shortcut) = 0;
    // Stops reporting the grab; an unknown id is ignored. A push in progress is ended first, so its
    // end is still reported.
    virtual void ungrab(GrabId id) = 0;
};

} // namespace platform
