/*
 * Keeps key handlers in a map under increasing ids and plays presses to them on the calling
 * thread. The registry is shared with the tokens, so a token can still remove its handler after
 * the monitor is gone.
 */
#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"

#include <vector>

namespace platform {

EventMonitorToken InMemoryKeyEventMonitor::addGlobalMonitorForKeyDown(Handler handler)
{
    if (!installable) {
        return {};
    }
    const std::lock_guard lock(registry_->mutex);
    const std::uint64_t id = registry_->nextId++;
    registry_->handlers.emplace(id, std::move(handler));
    return EventMonitorToken([registry = registry_, id] {
        const std::lock_guard lock(registry->mutex);
        registry->handlers.erase(id);
    });
}

void InMemoryKeyEventMonitor::press(const KeyEvent& event)
{
    std::vector<Handler> handlers;
    {
        const std::lock_guard lock(registry_->mutex);
        for (const auto& [id, handler] : registry_->handlers) {
            handlers.push_back(handler);
        }
    }
    // Runs the copies with the mutex free, so a handler may add a monitor or remove its own token
    // without deadlock.
    for (const auto& handler : handlers) {
        handler(event);
    }
}

std::size_t InMemoryKeyEventMonitor::installedMonitors() const
{
    const std::lock_guard lock(registry_->mutex);
    return registry_->handlers.size();
}

} // namespace platform
