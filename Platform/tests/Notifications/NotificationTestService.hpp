#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

// A notification service of the test's own on a given bus: it owns "org.freedesktop.Notifications"
// and records every Notify call, answering from a thread of its own.
class NotificationTestService {
public:
    struct Notify {
        std::string applicationName;
        std::string summary;
        std::string body;
        std::map<std::string, std::string> textHints;
        bool suppressSound = false;
    };

    // Returns once the name is owned on the bus at `address`.
    explicit NotificationTestService(std::string address);
    ~NotificationTestService();
    NotificationTestService(const NotificationTestService&) = delete;
    NotificationTestService& operator=(const NotificationTestService&) = delete;

    // Later Notify calls answer with a D-Bus error.
    void refuseNotify();
    std::vector<Notify> received() const;

private:
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void run(std::string address);
    void handleNotify(GVariant* parameters, GDBusMethodInvocation* invocation);

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool owned_ = false;
    bool refuse_ = false;
    std::vector<Notify> received_;
    std::thread thread_;
};

} // namespace platform::testing
