/*
 * Hears D-Bus signals on a private thread, which connects, subscribes and then runs a GLib main
 * loop that delivers each signal to the handler. The constructor only starts that thread, so the
 * caller never waits for the bus. Destruction cancels whatever bus call is under way, queues a
 * stop for the loop and joins the thread before anything it uses is freed.
 */
#include "Platform/AppKit/BusSignalWatcher.hpp"

#include <gio/gio.h>

#include <utility>

namespace platform {

namespace {

// GIO takes null, not an empty string, as "match anything".
const gchar* orAny(const std::string& field)
{
    return field.empty() ? nullptr : field.c_str();
}

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
              gpointer handler)
{
    (*static_cast<BusSignalWatcher::Handler*>(handler))(member, parameters);
}

} // namespace

BusSignalWatcher::BusSignalWatcher(std::string address, std::vector<BusSignalMatch> matches, Handler handler,
                                   Unreachable unreachable)
    : matches_(std::move(matches)),
      handler_(std::move(handler)),
      cancellable_(g_cancellable_new()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE))
{
    // Started last, once the context, loop and handler it uses exist.
    thread_ = std::thread([this, address = std::move(address), unreachable = std::move(unreachable)] {
        run(address, unreachable);
    });
}

BusSignalWatcher::~BusSignalWatcher()
{
    // The thread may be blocked connecting or waiting for a reply, where the loop's stop cannot
    // reach it; cancelling ends that wait.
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

void BusSignalWatcher::run(const std::string& address, const Unreachable& unreachable)
{
    // GIO delivers signals to the context that is the thread's default when subscribing, so this
    // must come before the subscriptions.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancellable_, &error);
    std::vector<guint> subscriptions;
    if (bus == nullptr) {
        // A connection cancelled by the destructor is not reported as an unreachable bus.
        if (unreachable && !g_cancellable_is_cancelled(cancellable_)) {
            unreachable(error != nullptr ? error->message : "no connection");
        }
        g_clear_error(&error);
    } else {
        // Losing the bus must not end the process, which GLib does when this is on.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        for (const BusSignalMatch& match : matches_) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                bus, orAny(match.sender), orAny(match.interface), orAny(match.member), orAny(match.path),
                orAny(match.arg0), G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, &handler_, nullptr));
        }
        // The match rules are in place once the bus answered a call made after them.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        listening_ = true;
    }
    // Runs without a bus too: the thread then idles here until the destructor's stop arrives.
    g_main_loop_run(loop_);
    listening_ = false;
    if (bus != nullptr) {
        for (const guint subscription : subscriptions) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        }
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
}

} // namespace platform
