/*
 * Subscribes to three D-Bus signals and reduces them to one parameterless callback. The match
 * rules narrow by sender, interface, member and, for two of them, first argument; the handler then
 * inspects the parameters where the signal alone does not settle the matter. The helpers check the
 * parameter type before unpacking, so a signal of another shape is ignored.
 */
#include "Platform/AppKit/SecretServiceWatcher.hpp"

#include "Platform/Foundation/Logger.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* lockedProperty = "Locked";

std::string sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // getenv() returns null for an unset variable, and a std::string must not be built from null.
    return address != nullptr ? address : "";
}

// Whether a PropertiesChanged (sa{sv}as) names the Locked property, changed or invalidated.
bool namesLocked(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        return false;
    }
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    // The lookup returns a reference of its own, or null when the key is absent, so it is released
    // separately from the dictionary.
    GVariant* value = g_variant_lookup_value(changed, lockedProperty, nullptr);
    bool named = value != nullptr;
    if (value != nullptr) {
        g_variant_unref(value);
    }
    g_variant_unref(changed);
    GVariant* invalidated = g_variant_get_child_value(parameters, 2);
    gsize count = 0;
    const gchar** names = g_variant_get_strv(invalidated, &count);
    // Skipped when the property was already found among the changed ones; the array is still
    // fetched and freed.
    for (gsize index = 0; index < count && !named; ++index) {
        named = std::strcmp(names[index], lockedProperty) == 0;
    }
    // Frees just the array: its strings belong to the variant, which is therefore released
    // afterwards.
    g_free(static_cast<gpointer>(names));
    g_variant_unref(invalidated);
    return named;
}

// Whether a NameOwnerChanged (sss) gives the name a new owner (a daemon started, or started again).
bool namesNewOwner(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        return false;
    }
    const gchar* owner = nullptr;
    // The & forms borrow strings from the parameters instead of copying them, so nothing is freed
    // here. The name and the old owner are skipped by passing null.
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
    // D-Bus sends an empty new owner when a name is given up, so a daemon that quits is not
    // announced.
    return *owner != '\0';
}

} // namespace

SecretServiceWatcher::SecretServiceWatcher(std::function<void()> changed, std::optional<std::string> busAddress)
    : watcher_(
          busAddress.value_or(sessionBusAddress()),
          {{.sender = serviceName, .interface = "org.freedesktop.Secret.Service", .member = "CollectionChanged"},
           {.sender = serviceName,
            .interface = "org.freedesktop.DBus.Properties",
            .member = "PropertiesChanged",
            .arg0 = "org.freedesktop.Secret.Collection"},
           {.sender = "org.freedesktop.DBus",
            .interface = "org.freedesktop.DBus",
            .member = "NameOwnerChanged",
            .arg0 = serviceName}},
          [changed = std::move(changed)](std::string_view member, GVariant* parameters) {
              // CollectionChanged counts by its name alone. The last branch serves
              // PropertiesChanged, the one other member subscribed to, which also reports
              // properties unrelated to locking.
              const bool announced =
                  member == "CollectionChanged" ||
                  (member == "NameOwnerChanged" ? namesNewOwner(parameters) : namesLocked(parameters));
              if (announced) {
                  changed();
              }
          },
          [](const std::string& reason) {
              Logger("com.tarnwell.core", "keychain")
                  .info("[Keychain] no session bus, keyring unlocks are noticed at the next use only: %{public}s",
                        reason);
          })
{
}

} // namespace platform
