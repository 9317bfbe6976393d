#pragma once

#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11ModifierMap.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {

// Key presses in every window, read as XInput 2 raw events on the root window: nothing is
// grabbed, so the applications still get their keys. Raw events carry no modifier state, and the
// server's state may already be past a quick chord when a press is handled, so the monitor keeps
// its own: the modifier keys down, from the presses and releases in their order.
class X11KeyEventMonitor final : public KeyEventMonitor {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11KeyEventMonitor(const std::optional<std::string>& displayName = std::nullopt);
    ~X11KeyEventMonitor() override;

    // An empty token when the server lacks XInput 2.
    EventMonitorToken addGlobalMonitorForKeyDown(Handler handler) override;

private:
    struct Handlers;

    // Loop thread only.
    void startListening();
    void handle(XEvent& event);
    void handleRaw(int type, KeyCode key);
    unsigned int heldState() const;

    X11Connection connection_;
    int xinputOpcode_ = -1;
    std::shared_ptr<Handlers> handlers_;
    X11ModifierMap modifierMap_;
    std::set<KeyCode> heldModifiers_;
    X11EventLoop loop_;
};

} // namespace platform
