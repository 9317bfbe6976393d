/*
 * Applies the device identity to the rest of the app: it sets the AI routing, refreshes the sync
 * preference and redeems a link token. The identity comes either from the keyring, read on the
 * background executor, or from the uuid handed to identityTask, which registers it, sets the
 * routing and then redeems. Routing changes go through routeAndAnnounce, and the resulting route
 * is shared through AIProxyRouting. A step whose service callback is absent is skipped.
 */
#include "TarnwellMac/App/IdentityHooks.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Models/TarnwellVersion.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"

#include <exception>

namespace tarnwell::IdentityHooks {
namespace {

// The store is written only after the server has answered, so a failed request leaves the stored
// preference as it was. The error is logged and goes no further.
platform::Task<void> refreshSyncPreference(std::shared_ptr<APIClient> client, std::string uuid)
{
    try {
        const auto preference = co_await client->getSyncPreference();
        SyncPreferenceStore::setEnabled(preference.enabled, preference.updatedAt, uuid);
    } catch (...) {
        platform::Console::write("[App] Sync preference foreground refresh failed (non-fatal): " +
                                 platform::describe(std::current_exception()));
    }
}

// The identity as the keyring holds it now, read on the background executor; back on the
// task's executor when it returns.
platform::Task<DeviceIdentity> readOffMain(const Context& context)
{
    auto reading = platform::runBlocking(context.backgroundExecutor, context.services.commercialIdentity);
    co_return co_await std::move(reading);
}

} // namespace

platform::Task<void> reconfigureIfCommercial(Context context)
{
    if (!context.services.commercialIdentity) {
        co_return;
    }
    // This coroutine owns its context by value, so the reference readOffMain takes stays valid
    // across the await.
    auto reading = readOffMain(context);
    reconfigureFor(context, co_await std::move(reading));
}

void reconfigureFor(const Context& context, const DeviceIdentity& identity)
{
    const auto url = platform::Url::parse(context.serverURL);
    // An address that does not parse leaves the routing as it is, and identityReadable is not
    // called.
    if (!url) {
        return;
    }
    routeAndAnnounce(context.notifications, *url, identity);
    const auto config = AIProxyRouting::config();
    const bool direct = config && config->mode == AIProxyMode::byokDirect;
    macAppLog().info("[App] reconfigureIfCommercial → mode: %{public}s", direct ? "byokDirect" : "proxy");
    if (identity.stored && context.identityReadable) {
        context.identityReadable(identity);
    }
}

void routeAndAnnounce(platform::NotificationCenter& notifications, const platform::Url& serverURL,
                      const DeviceIdentity& identity)
{
    // Taken before configureRouting, which may change the bearer: the notification goes out only
    // on the step from no bearer to one, so a repeat call with a bearer already in place posts
    // nothing.
    const bool hadIdentity = AIProxyRouting::accountBearer().has_value();
    AIProxyRouting::configureRouting(serverURL, identity);
    if (!hadIdentity && AIProxyRouting::accountBearer()) {
        notifications.post(std::string(AppNotifications::accountIdentityDidBecomeReadable));
    }
}

platform::Task<void> refreshSyncPreferenceIfCommercial(Context context)
{
    // Checked before the read, so that the keyring is not asked when no request could follow.
    if (!context.services.commercialIdentity || !platform::Url::parse(context.serverURL)) {
        co_return;
    }
    auto reading = readOffMain(context);
    refreshSyncPreferenceFor(context, co_await std::move(reading));
}

std::optional<platform::TaskHandle<void>> refreshSyncPreferenceFor(const Context& context, DeviceIdentity identity)
{
    if (!context.services.commercialIdentity || !platform::Url::parse(context.serverURL)) {
        return std::nullopt;
    }
    if (!identity.stored) {
        platform::Console::write("[App] Sync preference refresh skipped — the device identity cannot be read "
                                 "(keyring locked or not answering)");
        return std::nullopt;
    }
    // The client is given the uuid before the spawn below moves it out of identity; the task then
    // owns both and does not depend on this call's variables.
    auto client = std::make_shared<APIClient>(context.serverURL, identity.uuid);
    return platform::spawn(context.backgroundExecutor,
                           refreshSyncPreference(std::move(client), std::move(identity.uuid)), context.clock);
}

platform::Task<void> redeemLinkBeaconIfNeeded(Context context, std::string uuid)
{
    if (!context.services.readLinkBeaconToken || !context.services.redeemLink) {
        co_return;
    }
    co_await platform::resumeOn(context.backgroundExecutor);
    const auto token = context.services.readLinkBeaconToken();
    // One token is remembered: the same one again is skipped, a different one is redeemed.
    if (!token || LinkBeaconKeychainService::lastRedeemedToken() == token) {
        co_return;
    }
    try {
        auto redeeming = context.services.redeemLink(*token, std::string(deviceLabel), std::string(platformName), uuid,
                                                     context.serverURL);
        co_await std::move(redeeming);
    } catch (...) {
        macAppLog().error("[App] link beacon auto-redeem failed (non-fatal): %{public}s",
                          platform::describe(std::current_exception()));
        // The token is not stored as redeemed on this path, so a later call tries it again.
        co_return;
    }
    LinkBeaconKeychainService::setLastRedeemedToken(*token);
    macAppLog().notice("[App] link beacon auto-redeemed at launch");
    // The account screen reloads main-executor state when it hears this.
    auto& notifications = context.notifications;
    // The lambda may run after this coroutine has ended, so it captures the notification center
    // and not the context; the center has to outlive the queued call.
    context.mainExecutor.post(
        [&notifications] { notifications.post(std::string(AppNotifications::identityStatusDidRefresh)); });
}

// A registration that throws ends the task before routing and redeeming; a failed redeem request
// is logged and the task still completes.
platform::Task<void> identityTask(Context context, std::string uuid)
{
    if (context.services.registerIdentity) {
        auto registering = context.services.registerIdentity(uuid, context.serverURL, std::string(platformName),
                                                             std::string(TarnwellVersion::current), std::nullopt);
        co_await std::move(registering);
    }
    reconfigureFor(context, DeviceIdentity{uuid, true});
    co_await redeemLinkBeaconIfNeeded(context, uuid);
}

} // namespace tarnwell::IdentityHooks
