#pragma once

#include "Platform/AppKit/EventMonitorToken.hpp"
#include "Platform/AppKit/KeyEvent.hpp"

#include <functional>

namespace platform {

// Listens to key presses in every application without taking them away from it.
class KeyEventMonitor {
public:
    using Handler = std::function<void(const KeyEvent&)>;

    virtual ~KeyEventMonitor() = default;

    // `handler` runs on the monitor's own thread for every key press until the token is removed;
    // removal waits for a call in progress on another thread. An empty token means the monitor
    // could not be installed.
    virtual EventMonitorToken addGlobalMonitorForKeyDown(Handler handler) = 0;
};

} // namespace platform
