/*
 * Checks what the account hooks do at launch, on activation and on the hourly tick: register the
 * device identity, route cloud calls, redeem a link beacon and refresh the upload preference. The
 * tests launch the application on a shell fixture, or run one hook with the application's identity
 * context, then read the fixture's counters, the trace and the static routing and preference
 * stores. Keyring reads and redemption belong on the background executor, the announcements on the
 * main one. While the stored identity cannot be read the account work is held back, and the first
 * later read that succeeds starts it once.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "TarnwellCore/Commercial/BYOKActivationState.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Models/TarnwellVersion.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// Empty until a redemption has succeeded; a failed one leaves it as it was.
std::optional<std::string> lastRedeemed()
{
    return LinkBeaconKeychainService::lastRedeemedToken();
}

// Three launches on one fixture: a token, the same token again, then another. A launch redeems
// only a token that differs from the last one stored, so the first and the third redeem and the
// second does nothing.
TEST(IdentityHooksTest, EachBeaconIsRedeemedOnceAndAnnouncedOnTheMainExecutor)
{
    ShellFixture f;
    f.beaconToken = "K7M2P9Q4RT";
    int refreshes = 0;
    auto observation = f.center.addObserver(std::string(AppNotifications::identityStatusDidRefresh),
                                            [&](const platform::Notification&) { ++refreshes; });
    Trace trace;
    f.launch();

    ASSERT_EQ(f.redeemedSecrets, std::vector<std::string>{"K7M2P9Q4RT Mac macos"});
    EXPECT_EQ(lastRedeemed(), "K7M2P9Q4RT");
    EXPECT_EQ(trace.count("[App] link beacon auto-redeemed at launch"), 1);
    EXPECT_EQ(refreshes, 1);

    f.launch();
    EXPECT_EQ(f.redeemedSecrets.size(), 1u);

    f.beaconToken = "Z9Y8X7W6V5";
    f.launch();
    EXPECT_EQ(f.redeemedSecrets.back(), "Z9Y8X7W6V5 Mac macos");
    EXPECT_EQ(lastRedeemed(), "Z9Y8X7W6V5");
    // Two for three launches: the repeated beacon was not announced again either.
    EXPECT_EQ(refreshes, 2);
}

// The first launch has no beacon to redeem. The token is set afterwards and the hook spawned by
// hand, so that the test can step the two executors one at a time and see which of them does what.
TEST(IdentityHooksTest, TheRefreshNotificationIsDeliveredByTheMainExecutor)
{
    ShellFixture f;
    f.launch();
    f.beaconToken = "K7M2P9Q4RT";
    int refreshes = 0;
    auto observation = f.center.addObserver(std::string(AppNotifications::identityStatusDidRefresh),
                                            [&](const platform::Notification&) { ++refreshes; });

    auto redeeming =
        platform::spawn(f.main, IdentityHooks::redeemLinkBeaconIfNeeded(f.app->identityContext(), f.identity), f.clock);
    // Takes the hook as far as its hop to the background executor, which the next line then runs.
    // The hook's remainder is queued on the main executor again, so the count stays at 0 until
    // that one runs a second time.
    f.main.runUntilIdle();
    f.background.runUntilIdle();
    // Redeemed off the main executor; the announcement waits for it.
    EXPECT_EQ(lastRedeemed(), "K7M2P9Q4RT");
    EXPECT_EQ(refreshes, 0);
    f.main.runUntilIdle();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(redeeming.isDone());
}

// The token is stored only after a redemption that succeeded. Storing it earlier would make the
// next launch take the beacon for a redeemed one and never link the device.
TEST(IdentityHooksTest, FailedRedemptionStoresNothingAndIsTriedAgainNextLaunch)
{
    ShellFixture f;
    f.beaconToken = "K7M2P9Q4RT";
    f.redeemFailure = "This link code has expired.";
    int refreshes = 0;
    auto observation = f.center.addObserver(std::string(AppNotifications::identityStatusDidRefresh),
                                            [&](const platform::Notification&) { ++refreshes; });
    Trace trace;
    f.launch();

    EXPECT_EQ(trace.count("[App] link beacon auto-redeem failed (non-fatal): This link code has expired."), 1);
    EXPECT_FALSE(lastRedeemed().has_value());
    EXPECT_EQ(refreshes, 0);

    f.redeemFailure.reset();
    f.launch();
    // The fixture records failed attempts too: one refused, one accepted.
    EXPECT_EQ(f.redeemedSecrets.size(), 2u);
    EXPECT_EQ(lastRedeemed(), "K7M2P9Q4RT");
}

TEST(IdentityHooksTest, RegistersTheIdentityWithTheServiceBeforeRouting)
{
    ShellFixture f;
    // Registration now goes over HTTP to the fixture's service, so that the request itself can be
    // examined.
    f.realRegistration = true;
    f.service.route("POST", "/v1/identity/register", platform::HttpTestServer::Response{.body = "{}"});
    Trace trace;
    f.launch();
    // The answer comes from another thread, so the test waits for the routing line. That line
    // follows the registration, so the request must be among the recorded ones by now.
    f.settleUntil([&] { return trace.count("[App] reconfigureIfCommercial → mode: ") == 1; });

    std::optional<platform::HttpTestServer::RecordedRequest> registration;
    for (const auto& request : f.service.requests()) {
        if (request.path == "/v1/identity/register") {
            registration = request;
        }
    }
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->method, "POST");
    // The device identity itself is the bearer token.
    EXPECT_EQ(registration->headers.value("Authorization"), "Bearer " + f.identity);
    const auto body = nlohmann::json::parse(registration->body);
    EXPECT_EQ(body.at("platform"), "macos");
    EXPECT_EQ(body.at("appVersion"), std::string(TarnwellVersion::current));
    EXPECT_FALSE(body.contains("buildNumber"));
}

TEST(IdentityHooksTest, RoutingModeFollowsTheOwnKeysSwitch)
{
    ShellFixture f;
    f.launch();
    const auto context = f.app->identityContext();

    // Created after the launch, whose own routing line would otherwise break the exact count of
    // two below.
    Trace trace;
    // The switch is read each time the hook runs, so the same context gives byokDirect first and
    // proxy after the switch is turned off.
    BYOKActivationState::activate();
    f.run(IdentityHooks::reconfigureIfCommercial(context));
    BYOKActivationState::deactivate();
    f.run(IdentityHooks::reconfigureIfCommercial(context));

    const auto lines = trace.all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[App] reconfigureIfCommercial → mode: byokDirect");
    EXPECT_EQ(lines[1], "[App] reconfigureIfCommercial → mode: proxy");
}

TEST(IdentityHooksTest, PreferenceRefreshThatFailsKeepsTheStoredPreference)
{
    ShellFixture f;
    // Both the failing answer and the stored preference have to be in place before the launch,
    // which does the refresh.
    f.service.route("GET", "/v1/sync/preferences", platform::HttpTestServer::Response{.status = 503, .body = "busy"});
    SyncPreferenceStore::setEnabled(true, 42, f.identity);
    Trace trace;
    f.launch();

    EXPECT_EQ(trace.count("[App] Sync preference foreground refresh failed (non-fatal): HTTP 503: busy"), 1);
    EXPECT_TRUE(SyncPreferenceStore::isEnabled(f.identity));
    // The timestamp must survive as well as the switch: a refresh that failed has no newer value
    // to put in place of 42.
    EXPECT_EQ(SyncPreferenceStore::updatedAt(f.identity), 42);
}

// First a launch and two hooks with the keyring locked, none of which may register, pull history,
// redeem or ask for preferences. Then the keyring opens, and the next activation does the work
// that was held back.
TEST(IdentityHooksTest, ARunIdentityIsSkippedOnEveryActivationUntilTheStoredOneCanBeRead)
{
    ShellFixture f;
    f.identityStored = false;
    f.beaconToken = "K7M2P9Q4RT";
    Trace trace;
    f.launch();
    const auto context = f.app->identityContext();
    // An activation while still locked.
    f.run(IdentityHooks::reconfigureIfCommercial(context));
    f.run(IdentityHooks::refreshSyncPreferenceIfCommercial(context));

    EXPECT_EQ(f.callCount("registerIdentity " + f.identity + " macos"), 0u);
    EXPECT_EQ(f.callCount("pullHistory"), 0u);
    EXPECT_TRUE(f.redeemedSecrets.empty()) << "a beacon redeemed now would link a throw-away identity";
    EXPECT_EQ(f.requestsTo("/v1/sync/preferences"), 0u);
    EXPECT_FALSE(AIProxyRouting::config().has_value()) << "cloud calls use the developer keys meanwhile";
    // One line, from the hook run by hand: the launch, which is traced too, writes none.
    EXPECT_EQ(trace.count("[App] Sync preference refresh skipped — the device identity cannot be read"), 1);

    f.identityStored = true;
    // The context was taken while the keyring was locked and still serves: the hook reads the
    // identity anew on each run instead of keeping the first result.
    f.run(IdentityHooks::reconfigureIfCommercial(context));
    f.run(IdentityHooks::reconfigureIfCommercial(context)); // a second activation starts nothing more
    // The account work goes on after the hook that started it has returned, so its counts are read
    // only once the preference refresh exists and is done.
    f.settleUntil([&] {
        const auto& refresh = f.app->preferenceRefresh();
        return refresh && refresh->isDone();
    });
    EXPECT_EQ(f.callCount("registerIdentity " + f.identity + " macos"), 1u);
    EXPECT_EQ(f.callCount("pullHistory"), 1u);
    EXPECT_EQ(f.redeemedSecrets.size(), 1u);
    EXPECT_EQ(AIProxyRouting::accountBearer(), f.identity);
}

// The window's activation never reads the keyring on the main executor, which a slow keyring would
// freeze: both hooks read on the background executor, and routing follows once that read ends.
TEST(IdentityHooksTest, AnActivationReadsTheKeyringOffTheMainExecutor)
{
    ShellFixture f;
    f.identityStored = false;
    Trace trace;
    f.launch();
    const auto context = f.app->identityContext();
    // Spawns the hooks together and runs only the main executor, so a read counted at that point
    // could only have happened there. It then lets everything run and expects one read per hook:
    // two for the first pair, one for the single hook later. The routing must carry no account
    // when it is called, or the check in the middle fails.
    const auto activation = [&](std::vector<platform::Task<void>> hooks) {
        const int before = f.identityReads;
        std::vector<platform::TaskHandle<void>> running;
        for (auto& hook : hooks) {
            running.push_back(platform::spawn(f.main, std::move(hook), f.clock));
        }
        f.main.runUntilIdle();
        EXPECT_EQ(f.identityReads, before) << "nothing read on the main executor";
        EXPECT_FALSE(AIProxyRouting::accountBearer().has_value()) << "routing stays as it was meanwhile";
        f.settleUntil([&] {
            return std::all_of(running.begin(), running.end(), [](const auto& hook) { return hook.isDone(); });
        });
        EXPECT_EQ(f.identityReads, before + static_cast<int>(running.size()));
    };

    // Still locked: the upload preference is skipped, with its line, once the read ends.
    std::vector<platform::Task<void>> hooks;
    hooks.push_back(IdentityHooks::reconfigureIfCommercial(context));
    hooks.push_back(IdentityHooks::refreshSyncPreferenceIfCommercial(context));
    activation(std::move(hooks));
    EXPECT_EQ(trace.count("[App] Sync preference refresh skipped — the device identity cannot be read"), 1);
    EXPECT_FALSE(AIProxyRouting::accountBearer().has_value());

    // Unlocked since: the account's routing once the read ends.
    f.identityStored = true;
    // The vector was moved from, which leaves its contents unspecified; clearing it makes it fit
    // for use again.
    hooks.clear();
    hooks.push_back(IdentityHooks::reconfigureIfCommercial(context));
    activation(std::move(hooks));
    EXPECT_EQ(AIProxyRouting::accountBearer(), f.identity);
    f.settleUntil([&] {
        const auto& refresh = f.app->preferenceRefresh();
        return refresh && refresh->isDone();
    });
}

// The screens that named a locked keyring ask again when they hear that the identity became
// readable: once, when the routing first carries it, not at every activation after.
TEST(IdentityHooksTest, TheIdentityBecomingReadableIsAnnouncedOnce)
{
    ShellFixture f;
    f.identityStored = false;
    f.launch();
    int announced = 0;
    auto observation = f.center.addObserver(std::string(AppNotifications::accountIdentityDidBecomeReadable),
                                            [&](const platform::Notification&) { ++announced; });
    const auto context = f.app->identityContext();
    f.run(IdentityHooks::reconfigureIfCommercial(context)); // an activation while still locked
    EXPECT_EQ(announced, 0);

    f.identityStored = true;
    f.run(IdentityHooks::reconfigureIfCommercial(context));
    EXPECT_EQ(announced, 1);
    f.run(IdentityHooks::reconfigureIfCommercial(context));
    // Reported straight to the application, without a hook or a keyring read, an identity that is
    // already known still announces nothing.
    f.app->identityBecameReadable(DeviceIdentity{f.identity, true});
    EXPECT_EQ(announced, 1) << "already readable";
    // The account work the identity started ends before the fixture goes.
    f.settleUntil([&] {
        const auto& refresh = f.app->preferenceRefresh();
        return refresh && refresh->isDone();
    });
}

// The start-up reads the keyring off the main executor, so a screen may be open before it ends:
// that read announces the identity as well.
TEST(IdentityHooksTest, TheStartUpsReadAnnouncesTheIdentity)
{
    // The announcement comes when the routing first carries the identity, so a configuration
    // already in place would keep it from being sent. The observer is added before the launch for
    // the same reason: the launch is what announces.
    AIProxyRouting::setConfig(std::nullopt); // as a fresh process starts
    ShellFixture f;
    int announced = 0;
    auto observation = f.center.addObserver(std::string(AppNotifications::accountIdentityDidBecomeReadable),
                                            [&](const platform::Notification&) { ++announced; });
    f.launch();
    EXPECT_EQ(AIProxyRouting::accountBearer(), f.identity);
    EXPECT_EQ(announced, 1);
}

// The start-up's read and the hourly one (a keyring unlocked since the start) happen on the
// background executor: the main one, which paints the window, never waits for the keyring.
TEST(IdentityHooksTest, TheStartUpAndTheHourlyTickReadTheKeyringOffTheMainExecutor)
{
    ShellFixture f;
    f.identityStored = false;
    f.launch();
    EXPECT_EQ(f.identityReads, 1);
    EXPECT_FALSE(AIProxyRouting::accountBearer().has_value());

    f.identityStored = true;
    // One interval brings one tick and so one more read, from 1 to 2. That read finds the identity
    // and starts the registration the launch had to leave out.
    f.advance(TarnwellMacApp::hourlyTickInterval);
    EXPECT_EQ(f.identityReads, 2);
    EXPECT_EQ(AIProxyRouting::accountBearer(), f.identity) << "the hourly read took the identity up";
    EXPECT_EQ(f.callCount("registerIdentity " + f.identity + " macos"), 1u);
    // Covers both reads, the one at the launch and the one on the tick.
    EXPECT_EQ(f.identityReadsOnMain, 0) << "the main executor read the keyring";
}

} // namespace
} // namespace tarnwell::test
