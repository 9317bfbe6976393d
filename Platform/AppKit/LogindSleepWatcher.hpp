#pragma once

#include "Platform/AppKit/BusSignalWatcher.hpp"

#include <functional>
#include <optional>
#include <string>

namespace platform {

// Hears logind announce that the machine is about to suspend (PrepareForSleep(true) from
// org.freedesktop.login1 on the system bus). Connects on a thread of its own, so that a missing or
// slow bus never holds the caller; without a bus it hears nothing.
class LogindSleepWatcher {
public:
    // `handler` runs on the watcher's thread, once per announced suspend. `busAddress`: the bus to
    // listen on; none for the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
    explicit LogindSleepWatcher(std::function<void()> handler, std::optional<std::string> busAddress = std::nullopt);

    // Whether the subscription is in place (false while connecting and when there is no bus).
    bool isListening() const { return watcher_.isListening(); }

private:
    BusSignalWatcher watcher_;
};

} // namespace platform
