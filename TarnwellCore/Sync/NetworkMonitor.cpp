/*
 * Turns reports from a path source into an atomic flag, a console line and a notification, sent
 * only when the flag changes. Reports enter through the callback given to the source at
 * construction and pass through pathUpdated; untilOnline combines the flag with the notification
 * to wait for a connection. Without a source the flag keeps its initial true.
 */
#include "TarnwellCore/Sync/NetworkMonitor.hpp"

#include <system_error>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Net/NetlinkPathSource.hpp"
#include "Platform/Runtime/Continuation.hpp"

namespace tarnwell {
namespace {

std::unique_ptr<platform::NetworkPathSource> kernelRouting()
{
    try {
        return std::make_unique<platform::NetlinkPathSource>();
    } catch (const std::system_error& error) {
        platform::Console::write(std::string("[NetworkMonitor] cannot watch the network, staying online: ") +
                                 error.what());
        // A null source is a valid argument to the constructor, which then starts nothing.
        return nullptr;
    }
}

} // namespace

NetworkMonitor& NetworkMonitor::shared()
{
    static NetworkMonitor monitor(kernelRouting(), platform::NotificationCenter::shared());
    return monitor;
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<platform::NetworkPathSource> source,
                               platform::NotificationCenter& center)
    : center_(center), source_(std::move(source))
{
    if (source_) {
        // Started in the body, when the members the callback uses are already initialised. It
        // captures this, so the source must be stopped before the monitor goes away.
        source_->start([this](bool satisfied) { pathUpdated(satisfied); });
    }
}

NetworkMonitor::~NetworkMonitor()
{
    if (source_) {
        source_->stop();
    }
}

platform::Task<void> NetworkMonitor::untilOnline() const
{
    // Declared outside the lambda so that it lives in the coroutine through the wait below, not
    // just while the observer is being registered.
    platform::NotificationCenter::Observation observation;
    auto waiting = platform::withContinuation<void>([&](platform::Continuation<void> online) {
        observation = center_.addObserver(std::string(statusChanged), [online](const platform::Notification& note) {
            if (const bool* satisfied = note.objectAs<bool>(); satisfied != nullptr && *satisfied) {
                online.resume();
            }
        });
        // Read after observing, so a change between the two is not missed.
        if (isOnline()) {
            online.resume();
        }
    });
    co_await std::move(waiting);
}

void NetworkMonitor::pathUpdated(bool satisfied)
{
    // Exchange stores the new value and yields the old one in one step. From the initial true, the
    // reports true, false, false announce only one change, to offline. The flag is set before the
    // post, so an observer that reads it does not find the old value.
    if (isOnline_.exchange(satisfied) == satisfied) {
        return;
    }
    platform::Console::write(satisfied ? "[NetworkMonitor] Online" : "[NetworkMonitor] Offline");
    center_.post(std::string(statusChanged), satisfied);
}

} // namespace tarnwell
