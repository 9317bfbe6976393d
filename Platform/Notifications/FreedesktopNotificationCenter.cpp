/*
 * Sends desktop notifications over D-Bus with GIO's blocking calls. Both public methods take the
 * same path: connect() opens a connection, call() makes one method call on it, and the handles
 * release everything when the method returns. A failure travels up as a null handle with its
 * reason in a GLib error, which authorizationStatus() turns into `denied` and add() into an
 * exception. The object holds only the sender name and the bus address given at construction.
 */
#include "Platform/Notifications/FreedesktopNotificationCenter.hpp"

#include <gio/gio.h>

#include <memory>

#include "Platform/Foundation/GLibHandles.hpp"
#include "Platform/Notifications/NotificationError.hpp"

namespace platform {
namespace {

using GLibHandles::Error;
using GLibHandles::ErrorSlot;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kHintPrefix = "x-tarnwell-";
// In a Notify call, -1 leaves the display time to the server, while 0 would ask for a notification
// that does not expire.
constexpr gint32 kServerDefaultExpiry = -1;

// A private connection, closed and released when the owner goes.
struct ConnectionClose {
    // Closing comes first because it needs the reference that the unref gives up. A failed close
    // is ignored. unique_ptr skips the deleter for null, so a failed connect() needs no check
    // here.
    void operator()(GDBusConnection* connection) const
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct StringFree {
    void operator()(gchar* text) const { g_free(text); }
};

// The fallback covers a failure that left no error behind.
std::string messageOf(const Error& error, const char* fallback)
{
    return error ? std::string(error->message) : std::string(fallback);
}

// The bus connection, or none with the reason in `error`.
Connection connect(const std::optional<std::string>& busAddress, Error& error)
{
    // Declared outside the block because `address` below borrows its text until the connection is
    // made.
    std::unique_ptr<gchar, StringFree> sessionAddress;
    if (!busAddress) {
        sessionAddress.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, ErrorSlot(error)));
        if (!sessionAddress) {
            return nullptr;
        }
    }
    const char* address = busAddress ? busAddress->c_str() : sessionAddress.get();
    // Both flags are needed when connecting by address: one makes this side authenticate as the
    // client, the other makes GIO send the Hello message a bus expects before anything else.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // This constructor makes a new connection, unlike g_bus_get_sync(), which returns a shared one
    // that must not be closed here.
    return Connection(g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, ErrorSlot(error)));
}

// Calls a method of the notification service; the reply, or none with the reason in `error`.
Variant call(GDBusConnection* connection, const char* method, GVariant* arguments, const char* replyType, Error& error)
{
    // The call takes over floating `arguments`, so callers must not unref them; null means no
    // arguments. A reply of another type than `replyType` counts as a failure too.
    return Variant(g_dbus_connection_call_sync(
        connection, kService, kPath, kInterface, method, arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(FreedesktopNotificationCenter::callTimeout.count()), nullptr, ErrorSlot(error)));
}

// Returns a floating variant, which the "@a{sv}" in add() takes over.
GVariant* hintsOf(const NotificationRequest& request)
{
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!request.playsSound) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    const std::string identifierKey = std::string(kHintPrefix) + "identifier";
    g_variant_builder_add(&hints, "{sv}", identifierKey.c_str(), g_variant_new_string(request.identifier.c_str()));
    for (const auto& [key, value] : request.userInfo) {
        // The prefix keeps user keys away from the standard hints: "urgency" travels as
        // "x-tarnwell-urgency".
        const std::string hintKey = kHintPrefix + key;
        g_variant_builder_add(&hints, "{sv}", hintKey.c_str(), g_variant_new_string(value.c_str()));
    }
    return g_variant_builder_end(&hints);
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(std::string applicationName,
                                                             std::optional<std::string> busAddress)
    : applicationName_(std::move(applicationName)), busAddress_(std::move(busAddress))
{
}

NotificationAuthorization FreedesktopNotificationCenter::authorizationStatus()
{
    Error error;
    const Connection connection = connect(busAddress_, error);
    if (!connection) {
        return NotificationAuthorization::denied;
    }
    // Only the arrival of a reply matters; its four strings are not read.
    const Variant reply = call(connection.get(), "GetServerInformation", nullptr, "(ssss)", error);
    return reply ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
}

void FreedesktopNotificationCenter::add(const NotificationRequest& request)
{
    Error error;
    const Connection connection = connect(busAddress_, error);
    if (!connection) {
        throw NotificationError("no session bus: " + messageOf(error, "unknown"));
    }
    // The arguments must match the format in order and width, as varargs are not checked; hence
    // guint32{0}, which also says that no earlier notification is replaced. "@" marks the
    // ready-made variants: an empty action list and the hints.
    GVariant* arguments =
        g_variant_new("(susss@as@a{sv}i)", applicationName_.c_str(), guint32{0}, "", request.title.c_str(),
                      request.body.c_str(), g_variant_new_strv(nullptr, 0), hintsOf(request), kServerDefaultExpiry);
    // The "u" is the server's id for the notification. It is not kept, so nothing here can replace
    // or withdraw the notification later.
    const Variant reply = call(connection.get(), "Notify", arguments, "(u)", error);
    if (!reply) {
        throw NotificationError("notification refused: " + messageOf(error, "unknown"));
    }
}

} // namespace platform
