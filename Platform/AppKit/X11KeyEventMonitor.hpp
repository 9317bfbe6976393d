#pragma once

#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Key presses in every window, read as XInput 2 raw events on the root window: nothing is
// grabbed, so the applications still get their keys.
class X11KeyEventMonitor final : public KeyEventMonitor {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11KeyEventMonitor(const std::optional<std::string>& displayName = std::nullopt);
    ~X11KeyEventMonitor() override;

    // An empty token when the server lacks XInput 2.
    EventMonitorToken addGlobalMonitorForKeyDown(Handler handler) override;

private:
    struct Handlers;

    void handle(XEvent& event);

    X11Connection connection_;
    int xinputOpcode_ = -1;
    std::shared_ptr<Handlers> handlers_;
    X11EventLoop loop_;
};

} // namespace platform
