#pragma once

#include "Platform/Hotkey/HotkeyGrabber.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// A grabber for tests: `heldElsewhere` plays combinations other clients hold; push() and release()
// play the user (pushes of shortcuts not grabbed are ignored).
class InMemoryHotkeyGrabber final : public HotkeyGrabber {
public:
    void setPushHandler(PushHandler handler) override;
    GrabId grab(const KeyboardShortcut& shortcut) override;
    void ungrab(GrabId id) override;

    void push(const KeyboardShortcut& shortcut);
    void release(const KeyboardShortcut& shortcut);
    std::vector<KeyboardShortcut> grabbed() const;

    std::vector<KeyboardShortcut> heldElsewhere;

private:
    void deliver(const KeyboardShortcut& shortcut, bool down);

    mutable std::mutex mutex_;
    PushHandler handler_;
    GrabId nextId_ = 1;
    std::map<GrabId, KeyboardShortcut> grabs_;
    std::map<GrabId, bool> pushed_;
};

} // namespace platform
