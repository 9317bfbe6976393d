#include "Platform/Accessibility/AtspiBusProbe.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace platform::AtspiBusProbe {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Opens a connection to `address` on a private main context, giving up after answerLimit.
Connection connect(const std::string& address, std::string& whyNot)
{
    struct Pending {
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(
        address.c_str(), flags, nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->connection = g_dbus_connection_new_for_address_finish(result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    GSource* timeout = g_timeout_source_new(static_cast<guint>(answerLimit.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timeout, context);
    while (!pending.done) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (pending.connection == nullptr) {
        whyNot = pending.error != nullptr ? pending.error->message : "no connection";
        if (pending.error != nullptr) {
            g_error_free(pending.error);
        }
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(pending.connection, FALSE);
    return Connection(pending.connection);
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
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<gint>(answerLimit.count()), nullptr, &error);
    if (reply == nullptr) {
        whyNot = std::string("no accessibility bus: ") + (error != nullptr ? error->message : "no answer");
        if (error != nullptr) {
            g_error_free(error);
        }
        return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string address = text != nullptr ? text : "";
    g_variant_unref(reply);
    if (address.empty()) {
        whyNot = "the accessibility bus has no address";
        return std::nullopt;
    }
    if (!connect(address, whyNot)) {
        whyNot = "the accessibility bus does not answer: " + whyNot;
        return std::nullopt;
    }
    return address;
}

bool enableAccessibility()
{
    std::string whyNot;
    const auto session = sessionBusAddress();
    const Connection bus = session ? connect(*session, whyNot) : nullptr;
    if (!bus) {
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(answerLimit.count()), nullptr, &error);
    if (reply == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace platform::AtspiBusProbe
