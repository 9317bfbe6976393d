#pragma once

#include "Platform/AppKit/KeyEventMonitor.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// A key monitor whose presses the test plays with press(); `installable` false plays a monitor
// the desktop refuses.
class InMemoryKeyEventMonitor final : public KeyEventMonitor {
public:
    EventMonitorToken addGlobalMonitorForKeyDown(Handler handler) override;

    // Runs every installed handler, on the calling thread.
    void press(const KeyEvent& event);
    std::size_t installedMonitors() const;

    bool installable = true;

private:
    struct Registry {
        std::mutex mutex;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, Handler> handlers;
    };

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace platform
