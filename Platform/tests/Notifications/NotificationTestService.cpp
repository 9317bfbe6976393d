/*
 * Plays the desktop's notification service on a given bus so that tests can see what was sent. A
 * thread of its own connects, registers the object, takes the well-known name and runs a GLib loop
 * that answers calls; the constructor returns only when that loop is running. Recorded
 * notifications and the refusal switch are shared with the test's thread under one mutex. The
 * destructor ends the loop, joins the thread and only then releases the loop and its context.
 */
#include "Platform/tests/Notifications/NotificationTestService.hpp"

#include <gtest/gtest.h>

namespace platform::testing {
namespace {

// GDBus checks incoming calls against these signatures before the handler sees them, so the format
// string in `handleNotify` has to match the arguments of `Notify` listed here.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>
</node>)";

} // namespace

// The thread may run before the constructor's body does, so the members it uses have to be
// initialized before `thread_`.
NotificationTestService::NotificationTestService(std::string address)
    : thread_([this, address = std::move(address)] { run(address); })
{
    std::unique_lock lock(mutex_);
    // The flag is also set after a failed connection. The constructor then still returns, and the
    // test fails with the recorded message instead of hanging.
    ready_.wait(lock, [this] { return owned_; });
}

NotificationTestService::~NotificationTestService()
{
    // The loop may be told to quit from another thread. `run` uses the loop and the context until
    // it ends, so both are released after the join.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void NotificationTestService::refuseNotify()
{
    const std::lock_guard lock(mutex_);
    refuse_ = true;
}

std::vector<NotificationTestService::Notify> NotificationTestService::received() const
{
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, since the service's thread may append at any moment.
    return received_;
}

// GDBus takes a plain function, so the instance arrives as the user data given at registration.
// The interface has two methods, so whatever is not `Notify` asks for the server information.
void NotificationTestService::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                           gpointer self)
{
    if (g_strcmp0(method, "Notify") == 0) {
        static_cast<NotificationTestService*>(self)->handleNotify(parameters, invocation);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tarnwell", "1", "1.2"));
}

void NotificationTestService::handleNotify(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    const gchar* application = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* hints = nullptr;
    // "&s" borrows strings from `parameters` and needs no freeing, while "@a{sv}" hands out a new
    // reference, released below. A null pointer skips an argument that the tests do not look at.
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &application, nullptr, nullptr, &summary, &body, nullptr,
                  &hints, nullptr);
    Notify notify{.applicationName = application, .summary = summary, .body = body};
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Each round borrows the key but receives its own reference to the value, hence the release at
    // the end of the loop body.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            notify.textHints[key] = g_variant_get_string(value, nullptr);
        } else if (g_strcmp0(key, "suppress-sound") == 0) {
            notify.suppressSound = g_variant_get_boolean(value);
        }
        g_variant_unref(value);
    }
    g_variant_unref(hints);
    // All reading is finished by now: replying gives up the invocation, to which `parameters` and
    // the borrowed strings belong.
    const std::lock_guard lock(mutex_);
    if (refuse_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by test");
        return;
    }
    // Recorded before the reply, so that a caller who has the answer finds its entry in
    // `received()`. The new size serves as the id: the first notification gets 1, and 0, which is
    // no valid id, cannot occur. Refused calls are not recorded.
    received_.push_back(std::move(notify));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(received_.size())));
}

void NotificationTestService::run(std::string address)
{
    // Calls are dispatched in the context that is the thread's default at registration. Pushing
    // this one first brings them to this thread's loop.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // An address gives only a raw connection; the second flag makes GLib send the greeting a
    // message bus requires before anything else.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&NotificationTestService::onMethodCall, nullptr, nullptr, {}};
    if (connection != nullptr) {
        // The object is registered before the name is requested, so that a client that sees the
        // name also finds the object.
        g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }
    // One error variable serves both steps, because the name is requested only if the connection
    // succeeded and the variable is still null.
    if (error != nullptr) {
        ADD_FAILURE() << "test notification service: " << error->message;
        g_error_free(error);
    }
    // Ready once the loop runs, so that a quit from the destructor cannot come before it.
    GSource* started = g_idle_source_new();
    g_source_set_callback(
        started,
        [](gpointer self) -> gboolean {
            auto* service = static_cast<NotificationTestService*>(self);
            {
                // The flag changes under the mutex so that the waiting constructor cannot miss it;
                // the lock is released before the notification.
                const std::lock_guard lock(service->mutex_);
                service->owned_ = true;
            }
            service->ready_.notify_all();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Attached to the service's own context, as a source on the default one would not run in this
    // loop. The context then holds its own reference.
    g_source_attach(started, context_);
    g_source_unref(started);
    g_main_loop_run(loop_);
    // The loop has ended, so no call is being handled any more. The connection is null if the
    // address could not be reached.
    if (connection != nullptr) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
}

} // namespace platform::testing
