#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace platform {

// One kind of signal to hear. An empty field matches anything; `sender` may be a well-known name,
// which the bus resolves to its current owner.
struct BusSignalMatch {
    std::string sender;
    std::string interface;
    std::string member;
    std::string path;
    std::string arg0;
};

// Hears signals on a D-Bus message bus. Connects and listens on a thread of its own, so that a
// missing or slow bus never holds the caller; without a bus it hears nothing.
class BusSignalWatcher {
public:
    // Runs on the watcher's thread for each signal heard, with its member name and its
    // parameters (valid during the call only).
    using Handler = std::function<void(std::string_view member, GVariant* parameters)>;
    // Runs on the watcher's thread, once, with the reason when the bus cannot be reached.
    using Unreachable = std::function<void(const std::string& reason)>;

    BusSignalWatcher(std::string address, std::vector<BusSignalMatch> matches, Handler handler, Unreachable unreachable);
    // Stops listening (also a connection still being made); a handler call in progress finishes first.
    ~BusSignalWatcher();
    BusSignalWatcher(const BusSignalWatcher&) = delete;
    BusSignalWatcher& operator=(const BusSignalWatcher&) = delete;

    // Whether the subscriptions are in place (false while connecting and when there is no bus).
    bool isListening() const { return listening_.load(); }

private:
    void run(const std::string& address, const Unreachable& unreachable);

    std::vector<BusSignalMatch> matches_;
    Handler handler_;
    GCancellable* cancellable_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

} // namespace platform
