/*
 * Runs the services that defaultShellServices() returns against a loopback HTTP server, an
 * in-memory keychain and a temporary data folder. A test routes the paths it needs, calls a
 * service through run(), and checks the requests the server recorded along with what changed in
 * the keychain, database, console or delegate. The account's identity reaches a request either as
 * an argument or through the routing that routedForTheAccount() puts in place. All tasks run on
 * one manual executor and one manual clock, which no test here advances.
 */
#include "TarnwellMac/App/DefaultShellServices.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/TestFiles.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/tests/Sync/RoutingGuard.hpp"
#include "TarnwellMac/App/TarnwellMacAppDelegate.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using platform::HttpTestServer;
using Response = HttpTestServer::Response;

constexpr const char* kIdentity = "5E7F1CE5-0000-4000-8000-000000000001";

// The seams over the real services: an in-memory keychain, private settings, a loopback service.
class DefaultShellServicesTest : public ::testing::Test {
protected:
    // Dropping the seams releases a kept weekly service; its cancelled loop ends on the executor.
    void TearDown() override
    {
        // Done here rather than left to member destruction, where nothing would call
        // runUntilIdle() between the services going and the executor going.
        services = ShellServices{};
        main.runUntilIdle();
    }

    template <typename T>
    T run(platform::Task<T> task)
    {
        // Runs a task to its end: runUntil() waits for answers that arrive from outside the
        // executor, the second drain finishes work the task left queued, and get() returns the
        // value or rethrows the task's exception, on which the EXPECT_THROW below relies.
        const auto handle = platform::spawn(main, std::move(task), clock);
        main.runUntil([&] { return handle.isDone(); });
        main.runUntilIdle();
        return handle.get();
    }

    // Declaration order matters from here on: the folder exists before the environment points into
    // it, and the settings and keychain overrides are in place before `services` is built last.
    // Destruction runs the other way, so the overrides outlast the services.
    platform::TemporaryDirectory root{"shell-services"};
    platform::Env::Override env{{"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                {"TARNWELL_DATA_ROOT", (root.path() / "data").string()}};
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::Override installed{keychain};
    HttpTestServer server;
    platform::ManualExecutor main;
    platform::ManualClock clock;
    ShellServices services = defaultShellServices();

    // Routing under the account's identity, which the weekly report's requests need.
    cloudtest::RoutingGuard routedForTheAccount()
    {
        // Callers keep the returned guard in a local for the rest of their test, so that the
        // requests after it are routed under kIdentity.
        return cloudtest::RoutingGuard(AIProxyConfig{.proxyBaseURL = *platform::Url::parse(server.baseURL()),
                                                     .bearerUUID = kIdentity,
                                                     .mode = AIProxyMode::proxy});
    }
};

TEST_F(DefaultShellServicesTest, TheBeaconLeftByThePhoneIsReadAndRedeemedForThisComputer)
{
    // The keychain starts empty, and no beacon is an ordinary nullopt, not an error.
    EXPECT_EQ(services.readLinkBeaconToken(), std::nullopt);
    ASSERT_TRUE(LinkBeaconKeychainService::write(LinkBeacon{.v = 1, .token = "BEACON-1", .ownerLabel = "iPhone"}));
    EXPECT_EQ(services.readLinkBeaconToken(), "BEACON-1");

    server.route("POST", "/v1/identity/link/redeem", Response{.body = R"({"owner_label":"iPhone"})"});
    run(services.redeemLink("BEACON-1", "Mac", "macos", kIdentity, server.baseURL()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"secret":"BEACON-1","device_label":"Mac","platform":"macos"})");
    // The identity travels only in the header; the body above is compared whole and carries the
    // beacon's token as "secret".
    EXPECT_EQ(server.requests()[0].headers.value("Authorization"), std::string("Bearer ") + kIdentity);

    // The same path is routed again, so the second redemption of the same token meets a refusal.
    server.route("POST", "/v1/identity/link/redeem",
                 Response{.status = 410, .body = R"({"error":"code_already_used"})"});
    EXPECT_THROW(run(services.redeemLink("BEACON-1", "Mac", "macos", kIdentity, server.baseURL())), DeviceLinkError)
        << "a refusal reaches the shell, which then remembers nothing";
}

TEST_F(DefaultShellServicesTest, TheHistoryPullMergesTheAccountsPagesIntoTheDatabase)
{
    const auto db = std::make_shared<DatabaseManager>((root.path() / "h.sqlite").string());
    // Serves two pages. Only the query "limit=500" gets record "a" and the cursor "c1"; a request
    // with another query gets record "b" and no cursor, which ends the pull.
    server.route("GET", "/v1/sync/download", [](const HttpTestServer::RecordedRequest& request) {
        const bool first = request.query == "limit=500";
        return Response{.body = std::string(R"({"records":[{"id":")") + (first ? "a" : "b") +
                                R"(","raw_text":"t","confidence":1,"audio_duration_ms":1,"inference_time_ms":1,)"
                                R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}])" +
                                (first ? R"(,"nextCursor":"c1"})" : "}")};
    });
    // One record from each page: a pull that stopped after the first would report 1.
    EXPECT_EQ(run(services.pullHistory(db, server.baseURL(), kIdentity)), 2);
    EXPECT_EQ(db->count(), 2);
}

// The download is routed under the account: while the keyring is locked it would go out with an
// empty bearer, so it waits for the identity and is asked again once that is readable. Meanwhile
// the prompts and terms an earlier run cached apply, as after a failed download. The process's
// manager is first used here, over this test's data folder.
TEST_F(DefaultShellServicesTest, ThePromptDownloadWaitsForTheAccountsIdentityWithTheCachedPromptsInForce)
{
    // The documents differ only in their version, so currentVersion() tells which one is in force:
    // 2 from the cache file, 3 from the server.
    const auto promptConfig = [](int version) {
        return R"({"normalization_system":"n","edit_system":"e","terms":[],"version":)" + std::to_string(version) +
               R"(,"updated_at":"2026-12-01T00:00:00Z"})";
    };
    // Has to be on disk before the first fetch, which is expected to bring the cached version into
    // force.
    testsupport::writeFile(PromptConfigManager::defaultCacheFile(), promptConfig(2));
    server.route("GET", "/config/prompts",
                 Response{.headers = {{"Content-Type", "application/json"}}, .body = promptConfig(3)});
    const auto client = std::make_shared<APIClient>(server.baseURL(), std::string());
    const platform::ConsoleCapture console;
    run(services.fetchPromptConfig(client));
    EXPECT_TRUE(server.requests().empty()) << "sent with an empty bearer";
    EXPECT_TRUE(console.contains("[PromptConfig] Download waits for the device identity"));
    EXPECT_EQ(PromptConfigManager::shared().currentVersion(), 2) << "the cached prompts are not in force";

    // Both fetches use the same client; only the routing set here differs between them, so it
    // alone lets the second request go out.
    const auto routing = routedForTheAccount();
    run(services.fetchPromptConfig(client));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("Authorization"), std::string("Bearer ") + kIdentity);
    EXPECT_EQ(PromptConfigManager::shared().currentVersion(), 3);
}

TEST_F(DefaultShellServicesTest, WeeklyReportsStartWithAForegroundRefreshAndKeepPollingOnTheShellsClock)
{
    server.route("GET", "/weekly-reports/latest",
                 Response{.body = R"({"week_start":"2026-11-30","status":"submitted","retry_count":0,)"
                                  R"("records_dropped":0})"});
    const auto routing = routedForTheAccount();
    // The call is given no clock. The task is spawned with the fixture's, and the timers counted
    // below show up on that one.
    run(services.startWeeklyReports(std::make_shared<APIClient>(server.baseURL(), kIdentity)));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 2u) << "the kept service polls the submitted report; the 4-hour refresh waits";
}

TEST_F(DefaultShellServicesTest, TheRunningDelegateGetsTheWeeklyServiceForItsPushToken)
{
    // With status 204 there is no report, and the refresh is the first of the two requests counted
    // at the end.
    server.route("GET", "/weekly-reports/latest", Response{.status = 204});
    // The service refuses the token so that the delegate's detached registration shows its end
    // (its failure line): ended only on the server's side, its reply would reach an executor that
    // the test has already destroyed.
    server.route("POST", "/device-tokens/register", Response{.status = 503});
    const platform::ConsoleCapture console;
    const auto delegate = TarnwellMacAppDelegate::make({.mainExecutor = main, .clock = clock});
    // Launching makes this delegate the one shared() returns. startWeeklyReports() is handed no
    // delegate, so the launch has to come before it.
    delegate->applicationDidFinishLaunching();
    main.runUntilIdle();

    const auto routing = routedForTheAccount();
    run(services.startWeeklyReports(std::make_shared<APIClient>(server.baseURL(), kIdentity)));
    ASSERT_NE(delegate->weeklyService(), nullptr);
    const std::uint8_t token[] = {0xab, 0x01};
    delegate->didRegisterForRemoteNotifications(token);
    // The registration returns nothing to wait on, so its failure line on the console serves as
    // the signal that it has ended.
    main.runUntil([&] { return console.contains("[weekly] registerDeviceToken failed: "); });
    // Stops the test unless both requests are there, since the lines below index the second one.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].path, "/device-tokens/register");
    // The two token bytes 0xab and 0x01 are sent as the hex text "ab01".
    EXPECT_NE(server.requests()[1].body.find("ab01"), std::string::npos) << server.requests()[1].body;
}

} // namespace
} // namespace tarnwell::test
