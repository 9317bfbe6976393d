#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Net/NetworkPathSource.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell {

// The process's online flag. It starts true and then follows the network path: true exactly when
// the latest path is usable. Each change, and only a change, prints "[NetworkMonitor] Online" or
// "[NetworkMonitor] Offline" and posts `statusChanged` with the new value (a bool) as object, on
// the path source's thread.
class NetworkMonitor {
public:
    static constexpr std::string_view statusChanged = "NetworkMonitorStatusChanged";

    // The one monitor, watching the kernel's routing from first use to the end of the process. When
    // the routing cannot be watched it says so once and stays online.
    static NetworkMonitor& shared();

    // Starts `source` (none: nothing to watch) and posts to `center`, which must outlive the monitor.
    NetworkMonitor(std::unique_ptr<platform::NetworkPathSource> source, platform::NotificationCenter& center);
    // Stops the source.
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Any thread.
    bool isOnline() const { return isOnline_.load(); }

    // Ends at once when online, else when `statusChanged` next announces the machine online.
    // Throws platform::CancellationError when the calling task is cancelled first.
    platform::Task<void> untilOnline() const;

private:
    void pathUpdated(bool satisfied);

    std::atomic<bool> isOnline_{true};
    platform::NotificationCenter& center_;
    std::unique_ptr<platform::NetworkPathSource> source_;
};

} // namespace tarnwell
