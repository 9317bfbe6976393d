/*
 * Finds the registry through a chain of D-Bus calls and stops its process. stop() asks the session
 * bus for the address of the accessibility bus, has that bus start the registry, then asks it for
 * the registry's process ID and sends SIGSTOP there. The object it returns keeps just that process
 * ID, with which the destructor lets the registry go on. The calls go through askFor(), which
 * opens a connection of its own for each and closes it again, so no connection outlives stop().
 */
#pragma once

// The accessibility registry of a desktop session stopped (SIGSTOP), as a wedged registry leaves
// every registration with it unanswered; it goes on (SIGCONT) when this goes.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <gio/gio.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>

namespace desktop_test {

class StoppedRegistry {
public:
    // Starts the accessibility bus of `desktop` and its registry, then stops the registry; none,
    // with the reason in `whyNot`, when either does not start.
    static std::unique_ptr<StoppedRegistry> stop(const DesktopSession& desktop, std::string& whyNot)
    {
        const std::string session = sessionAddress(desktop);
        const auto address =
            askFor(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", whyNot);
        if (!address) {
            return nullptr;
        }
        // A name needs an owner before the bus can tell its process ID, so the registry is started
        // first. The number answered is not read: a registry that already runs serves as well.
        if (!askFor(*address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "StartServiceByName", g_variant_new("(su)", registryName, 0u), "(u)", whyNot)) {
            return nullptr;
        }
        const auto pid = askFor(*address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", g_variant_new("(s)", registryName), "(u)", whyNot);
        if (!pid || kill(std::stoi(*pid), SIGSTOP) != 0) {
            whyNot = "the registry cannot be stopped: " + whyNot;
            return nullptr;
        }
        // The constructor is private, so std::make_unique could not reach it.
        return std::unique_ptr<StoppedRegistry>(new StoppedRegistry(std::stoi(*pid)));
    }

    // A stopped process acts on SIGTERM only once it is continued, so this should go before the
    // desktop that ends the session; declared after it in a scope, it does.
    ~StoppedRegistry() { kill(pid_, SIGCONT); }
    StoppedRegistry(const StoppedRegistry&) = delete;
    StoppedRegistry& operator=(const StoppedRegistry&) = delete;

private:
    static constexpr const char* registryName = "org.a11y.atspi.Registry";

    explicit StoppedRegistry(pid_t pid) : pid_(pid) {}

    static std::string sessionAddress(const DesktopSession& desktop)
    {
        const std::string prefix = "DBUS_SESSION_BUS_ADDRESS=";
        for (const auto& entry : desktop.environment()) {
            // Matches only at the start of the entry, and the prefix holds the "=", so a longer
            // variable name does not match. "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus" gives
            // "unix:path=/tmp/bus".
            if (entry.rfind(prefix, 0) == 0) {
                return entry.substr(prefix.size());
            }
        }
        return {};
    }

    // The one string or number `method` answers with, as text; none, with the reason in `whyNot`.
    static std::optional<std::string> askFor(const std::string& address, const char* name, const char* path,
                                             const char* interface, const char* method, GVariant* arguments,
                                             const char* answer, std::string& whyNot)
    {
        // Owned here, whether or not a call takes it.
        if (arguments != nullptr) {
            // g_variant_new() returns a floating reference, which the call below would take over.
            // Sinking it first keeps one reference here, so the release at the end is right even
            // when no connection was made and the call was skipped.
            g_variant_ref_sink(arguments);
        }
        GError* error = nullptr;
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        // The call is made only when the connection succeeded, so `error` is still null when it is
        // passed on, as GLib requires. A reply of another type than `answer` comes back as an
        // error, so the code below can rely on its one child.
        GVariant* reply = bus == nullptr ? nullptr
                                         : g_dbus_connection_call_sync(bus, name, path, interface, method, arguments,
                                                                       G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE,
                                                                       static_cast<gint>(helperLimit.count() * 1000),
                                                                       nullptr, &error);
        std::optional<std::string> found;
        if (reply != nullptr) {
            GVariant* value = g_variant_get_child_value(reply, 0);
            // stop() asks for "(s)" or "(u)" only, so what is not a string is a uint32: process ID
            // 4321 becomes "4321", which stop() turns back into a number.
            found = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                        ? std::string(g_variant_get_string(value, nullptr))
                        : std::to_string(g_variant_get_uint32(value));
            g_variant_unref(value);
            g_variant_unref(reply);
        } else {
            whyNot = std::string(method) + ": " + (error != nullptr ? error->message : "no answer");
        }
        if (error != nullptr) {
            g_error_free(error);
        }
        if (arguments != nullptr) {
            g_variant_unref(arguments);
        }
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        return found;
    }

    pid_t pid_;
};

} // namespace desktop_test
