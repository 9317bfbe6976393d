/*
 * Subscribes to logind's PrepareForSleep signal through a BusSignalWatcher and calls the handler
 * when the signal carries true. The bus address comes from the caller, else from the environment,
 * else from the standard socket; a failure to reach the bus is logged and goes no further.
 */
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
    // A variable that is set but empty counts as unset.
    return address != nullptr && address[0] != '\0' ? address : standardSystemBus;
}

} // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> handler, std::optional<std::string> busAddress)
    : watcher_(
          busAddress.value_or(systemBusAddress()),
          {{.sender = "org.freedesktop.login1",
            .interface = "org.freedesktop.login1.Manager",
            .member = "PrepareForSleep",
            .path = "/org/freedesktop/login1"}},
          [handler = std::move(handler)](std::string_view, GVariant* parameters) {
              gboolean starting = FALSE;
              // g_variant_get() needs a matching type, so a signal with another signature leaves
              // `starting` FALSE and is ignored.
              if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
                  g_variant_get(parameters, "(b)", &starting);
              }
              if (starting) { // false announces the resume
                  handler();
              }
          },
          [](const std::string& reason) {
              Logger("com.tarnwell.core", "workspace")
                  .info("[Workspace] no system bus, suspends go unnoticed: %{public}s", reason);
          })
{
}

} // namespace platform
