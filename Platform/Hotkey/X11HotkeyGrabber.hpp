#pragma once

#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11ModifierMap.hpp"
#include "Platform/Hotkey/HotkeyGrabber.hpp"
#include "Platform/Hotkey/HotkeyPushTracker.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Global hotkeys as passive key grabs on the root window, one per state of the CapsLock and
// NumLock locks (a grab fires only for the exact modifier state). Detectable auto-repeat is on,
// and each grab's HotkeyPushTracker turns the remaining repeats into one start and one end.
class X11HotkeyGrabber final : public HotkeyGrabber {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11HotkeyGrabber(const std::optional<std::string>& displayName = std::nullopt);
    ~X11HotkeyGrabber() override;

    void setPushHandler(PushHandler handler) override;
    GrabId grab(const KeyboardShortcut& shortcut) override;
    void ungrab(GrabId id) override;

private:
    struct Grab {
        KeyCode key;
        unsigned int modifiers;             // the exact X modifier mask
        std::vector<unsigned int> variants; // `modifiers` with each lock combination
        std::vector<KeyCode> modifierKeys;  // keys whose release ends a push
        HotkeyPushTracker tracker;
    };
    // Loop thread only.
    Grab describe(const KeyboardShortcut& shortcut);
    void handle(const XEvent& event);
    void emit(GrabId id, bool down);

    X11Connection connection_;
    std::map<GrabId, Grab> grabs_;
    GrabId nextId_ = 1;
    PushHandler handler_;
    X11EventLoop loop_;
};

} // namespace platform
