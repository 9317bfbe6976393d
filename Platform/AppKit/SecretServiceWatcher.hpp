#pragma once

#include "Platform/AppKit/BusSignalWatcher.hpp"

#include <functional>
#include <optional>
#include <string>

namespace platform {

// Hears the freedesktop Secret Service (org.freedesktop.secrets) announce that a collection may
// have been locked or unlocked: its CollectionChanged, and a PropertiesChanged of a collection's
// Locked property; and the bus announce that a daemon took the service's name (started, or started
// again, maybe unlocked). Not every daemon sends its announcements, so a caller that waits for an
// unlock also asks again at its next use. Listens on a thread of its own; without a bus it hears
// nothing.
class SecretServiceWatcher {
public:
    // `changed` runs on the watcher's thread, once per announcement. `busAddress`: the bus to listen
    // on; none for the session bus ($DBUS_SESSION_BUS_ADDRESS; without it nothing is heard).
    explicit SecretServiceWatcher(std::function<void()> changed, std::optional<std::string> busAddress = std::nullopt);

    // Whether the subscriptions are in place (false while connecting and when there is no bus).
    bool isListening() const { return watcher_.isListening(); }

private:
    BusSignalWatcher watcher_;
};

} // namespace platform
