#include "Platform/AppKit/LogindSleepWatcher.hpp"

#include "Platform/Foundation/Logger.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr const char* standardSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

std::string systemBusAddress()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && address[0] != '\0' ? address : standardSystemBus;
}

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer handler)
{
    gboolean starting = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        g_variant_get(parameters, "(b)", &starting);
    }
    if (starting) { // false announces the resume
        (*static_cast<std::function<void()>*>(handler))();
    }
}

} // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> handler, std::optional<std::string> busAddress)
    : handler_(std::move(handler)),
      cancellable_(g_cancellable_new()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE))
{
    thread_ = std::thread([this, address = busAddress.value_or(systemBusAddress())] { run(address); });
}

LogindSleepWatcher::~LogindSleepWatcher()
{
    g_cancellable_cancel(cancellable_);
    // Pending until the loop runs, so it also stops a loop that has not started yet.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
}

void LogindSleepWatcher::run(std::string address)
{
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancellable_, &error);
    guint subscription = 0;
    if (bus == nullptr) {
        Logger("com.tarnwell.core", "workspace")
            .info("[Workspace] no system bus, suspends go unnoticed: %{public}s",
                  error != nullptr ? error->message : "");
        g_clear_error(&error);
    } else {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        subscription = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onPrepareForSleep, &handler_, nullptr);
        // The match rule is in place once the bus answered a call made after it.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        listening_ = true;
    }
    g_main_loop_run(loop_);
    listening_ = false;
    if (bus != nullptr) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
}

} // namespace platform
