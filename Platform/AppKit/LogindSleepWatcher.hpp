#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

typedef struct _GCancellable GCancellable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace platform {

// Hears logind announce that the machine is about to suspend (PrepareForSleep(true) from
// org.freedesktop.login1 on the system bus). Connects on a thread of its own, so that a missing or
// slow bus never holds the caller; without a bus it hears nothing.
class LogindSleepWatcher {
public:
    // `handler` runs on the watcher's thread, once per announced suspend. `busAddress`: the bus to
    // listen on; none for the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
    explicit LogindSleepWatcher(std::function<void()> handler, std::optional<std::string> busAddress = std::nullopt);
    // Stops listening (also a connection still being made); a handler call in progress finishes first.
    ~LogindSleepWatcher();
    LogindSleepWatcher(const LogindSleepWatcher&) = delete;
    LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

    // Whether the subscription is in place (false while connecting and when there is no bus).
    bool isListening() const { return listening_.load(); }

private:
    void run(std::string address);

    std::function<void()> handler_;
    GCancellable* cancellable_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

} // namespace platform
