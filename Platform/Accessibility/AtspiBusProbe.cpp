#include "Platform/Accessibility/AtspiBusProbe.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace platform::AtspiBusProbe {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
using Reply = std::unique_ptr<GVariant, VariantUnref>;
using Clock = std::chrono::steady_clock;

// A main context of its own, the calling thread's default while it lives.
class PrivateContext {
public:
    PrivateContext() { g_main_context_push_thread_default(context_); }
    ~PrivateContext()
    {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    GMainContext* get() const { return context_; }

private:
    GMainContext* context_ = g_main_context_new();
};

// Takes the message of `error`, which it frees; `otherwise` when there is none.
std::string messageOf(GError* error, const char* otherwise)
{
    std::string message = error != nullptr ? error->message : otherwise;
    if (error != nullptr) {
        g_error_free(error);
    }
    return message;
}

// One method call that gives up after `limit`; none, with the reason in `whyNot`, when it fails.
Reply call(GDBusConnection* connection, const char* name, const char* path, const char* interface, const char* method,
           GVariant* arguments, const GVariantType* answer, std::chrono::milliseconds limit, std::string& whyNot)
{
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, arguments, answer,
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error);
    if (reply == nullptr) {
        whyNot = messageOf(error, "no answer");
    }
    return Reply(reply);
}

// Opens an authenticated connection to `address`, cancelling the opening at `deadline`.
Connection open(const std::string& address, Clock::time_point deadline, std::string& whyNot)
{
    struct Pending {
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    const PrivateContext context;
    const Cancellable cancellable(g_cancellable_new());
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->connection = g_dbus_connection_new_for_address_finish(result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
    GSource* timeout = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timeout, context.get());
    while (!pending.done) {
        g_main_context_iteration(context.get(), TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (pending.connection == nullptr) {
        whyNot = messageOf(pending.error, "no connection");
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(pending.connection, FALSE);
    return Connection(pending.connection);
}

// A connection to the bus at `address`, registered there (the bus's Hello, which every call needs
// first), within answerLimit. GDBus's own registration (G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION)
// ignores cancellation and waits its default 25 s on a bus that never answers it.
Connection connect(const std::string& address, std::string& whyNot)
{
    const auto deadline = Clock::now() + answerLimit;
    Connection connection = open(address, deadline, whyNot);
    if (!connection) {
        return nullptr;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const Reply hello =
        call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
             nullptr, G_VARIANT_TYPE("(s)"), std::max(left, std::chrono::milliseconds(1)), whyNot);
    return hello ? std::move(connection) : nullptr;
}

} // namespace

std::optional<std::string> sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
        return std::string(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const auto socket = std::filesystem::path(runtime) / "bus";
        std::error_code ignored;
        if (std::filesystem::is_socket(socket, ignored)) {
            return "unix:path=" + socket.string();
        }
    }
    return std::nullopt;
}

bool answers(const std::string& address, std::string& whyNot)
{
    return connect(address, whyNot) != nullptr;
}

std::optional<std::string> accessibilityBusAddress(std::string& whyNot)
{
    const auto session = sessionBusAddress();
    if (!session) {
        whyNot = "no session bus";
        return std::nullopt;
    }
    const Connection bus = connect(*session, whyNot);
    if (!bus) {
        whyNot = "the session bus does not answer: " + whyNot;
        return std::nullopt;
    }
    const Reply reply = call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                             G_VARIANT_TYPE("(s)"), answerLimit, whyNot);
    if (!reply) {
        whyNot = "no accessibility bus: " + whyNot;
        return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    std::string address = text != nullptr ? text : "";
    if (address.empty()) {
        whyNot = "the accessibility bus has no address";
        return std::nullopt;
    }
    const Connection accessibilityBus = connect(address, whyNot);
    if (!accessibilityBus) {
        whyNot = "the accessibility bus does not answer: " + whyNot;
        return std::nullopt;
    }
    // Started by the bus on the first call to it, as libatspi's first call would.
    if (!call(accessibilityBus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
              "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, answerLimit, whyNot)) {
        whyNot = "the accessibility registry does not answer: " + whyNot;
        return std::nullopt;
    }
    return address;
}

bool enableAccessibility()
{
    std::string whyNot;
    const auto session = sessionBusAddress();
    const Connection bus = session ? connect(*session, whyNot) : nullptr;
    return bus && call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                       answerLimit, whyNot);
}

} // namespace platform::AtspiBusProbe
