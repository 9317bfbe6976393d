#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "TarnwellCore/Commercial/ServiceDeviceValues.hpp"
#include "TarnwellMac/App/ShellServices.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Keeps routing, the upload preference, the service registration and the phone link in step
// with the device identity. Only the account's (stored) identity is acted on: while the keychain
// cannot be read, the hooks skip their step with a line saying so.
namespace tarnwell::IdentityHooks {

inline constexpr std::string_view platformName = ServiceDeviceValues::platformName;
inline constexpr std::string_view deviceLabel = ServiceDeviceValues::deviceLabel;

struct Context {
    platform::Executor& mainExecutor;
    // Work not tied to the main executor.
    platform::Executor& backgroundExecutor;
    platform::Clock& clock;
    platform::NotificationCenter& notifications;
    const ShellServices& services;
    std::string serverURL;
    // Told, on the main executor, each time the routing finds the stored identity readable, with
    // that identity: the application takes it up then if it has not yet. May be empty.
    std::function<void(const DeviceIdentity&)> identityReadable = {};
};

// Routes cloud calls for the identity read now (direct with the user's own keys when those are
// switched on, else through the service's proxy; a run identity never as the bearer, see
// AIProxyRouting::configureRouting) and logs the mode; a stored identity is then reported to
// `identityReadable`; when the routing had no account identity before, accountIdentityDidBecomeReadable
// is posted. The keyring is read on the background executor, never on the main one, which stays
// free however slow the keyring is; the routing is set once the read ends. A service address that
// does not parse, or no identity seam, configures nothing and logs nothing. Run on the main
// executor (the window's activation).
platform::Task<void> reconfigureIfCommercial(Context context);
// The same for an identity already read (off the main executor); a service address that does not
// parse configures nothing and logs nothing. On the main executor.
void reconfigureFor(const Context& context, const DeviceIdentity& identity);
// Routes cloud calls for `identity` and, when the routing had no account identity before and has
// one now, posts accountIdentityDidBecomeReadable, so that screens which named a locked keyring ask
// again. On the main executor.
void routeAndAnnounce(platform::NotificationCenter& notifications, const platform::Url& serverURL,
                      const DeviceIdentity& identity);

// Fetches the server's upload preference for the identity read now in a background task and stores
// it, as refreshSyncPreferenceFor; the keyring is read on the background executor. Run on the main
// executor (the window's activation).
platform::Task<void> refreshSyncPreferenceIfCommercial(Context context);
// Fetches the server's upload preference for `identity` in a background task and stores it; a
// failure prints one line and keeps the stored preference. The task's handle, none when there is no
// identity seam or the service address does not parse, and none, with a printed line, for a run
// identity (the stored one cannot be read).
std::optional<platform::TaskHandle<void>> refreshSyncPreferenceFor(const Context& context, DeviceIdentity identity);

// Redeems the link beacon once per token: on success remembers the token, logs, and posts
// identityStatusDidRefresh on the main executor; on failure logs the error and remembers nothing,
// so the next start tries again. Never throws.
platform::Task<void> redeemLinkBeaconIfNeeded(Context context, std::string uuid);

// Registration, routing, then the beacon, for the stored identity `uuid`; started on the main
// executor once the application has taken that identity up.
platform::Task<void> identityTask(Context context, std::string uuid);

} // namespace tarnwell::IdentityHooks
