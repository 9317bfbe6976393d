/*
 * Plays the grabber without a display: push() and release() look up the grab of a shortcut and
 * call the handler on the caller's own thread. The handler is copied under the mutex and called
 * after it is released, so it can call back into the grabber.
 */
#include "Platform/Hotkey/InMemoryHotkeyGrabber.hpp"

#include "Platform/Hotkey/HotkeyError.hpp"

#include <algorithm>
#include <utility>

namespace platform {

void InMemoryHotkeyGrabber::setPushHandler(PushHandler handler)
{
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

HotkeyGrabber::GrabId InMemoryHotkeyGrabber::grab(const KeyboardShortcut& shortcut)
{
    const std::lock_guard lock(mutex_);
    if (std::ranges::find(heldElsewhere, shortcut) != heldElsewhere.end()) {
        throw HotkeyError(shortcut.label() + " is already grabbed by another application");
    }
    const GrabId id = nextId_++;
    grabs_.emplace(id, shortcut);
    return id;
}

void InMemoryHotkeyGrabber::ungrab(GrabId id)
{
    PushHandler handler;
    {
        const std::lock_guard lock(mutex_);
        grabs_.erase(id);
        // Clears the pushed mark and tells whether it was set; an unknown id gets a fresh false
        // here and returns.
        if (!std::exchange(pushed_[id], false)) {
            return;
        }
        handler = handler_;
    }
    if (handler) {
        handler(id, false);
    }
}

void InMemoryHotkeyGrabber::push(const KeyboardShortcut& shortcut)
{
    deliver(shortcut, true);
}

void InMemoryHotkeyGrabber::release(const KeyboardShortcut& shortcut)
{
    deliver(shortcut, false);
}

std::vector<KeyboardShortcut> InMemoryHotkeyGrabber::grabbed() const
{
    const std::lock_guard lock(mutex_);
    std::vector<KeyboardShortcut> shortcuts;
    for (const auto& [id, shortcut] : grabs_) {
        shortcuts.push_back(shortcut);
    }
    return shortcuts;
}

void InMemoryHotkeyGrabber::deliver(const KeyboardShortcut& shortcut, bool down)
{
    PushHandler handler;
    std::optional<GrabId> target;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, grabbed] : grabs_) {
            if (grabbed == shortcut) {
                // No break: when a shortcut is grabbed twice, the grab with the highest id gets
                // the push.
                target = id;
            }
        }
        // The exchange stores the new state and compares the old one: a second push finds true and
        // is dropped, as is a release that finds false.
        if (!target || std::exchange(pushed_[*target], down) == down) {
            return; // repeats and releases without a push are not reported
        }
        handler = handler_;
    }
    if (target && handler) {
        handler(*target, down);
    }
}

} // namespace platform
