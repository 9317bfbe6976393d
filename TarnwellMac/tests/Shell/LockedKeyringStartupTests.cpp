/*
 * Starts the application while a real Secret Service keyring is locked, then unlocks it, and
 * compares what the fake service receives in the two phases. The identity has to be stored before
 * the lock and the lock has to come before the launch, or the start-up would meet a readable
 * identity. While locked, the account requests must be absent and the saved record must stay
 * unsynced; after the unlock, one reconfigure and one change notice must bring each account step
 * under the stored identity. Without a Secret Service the test is skipped.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwell::test {
namespace {

using Response = platform::HttpTestServer::Response;

Response json(const nlohmann::json& body)
{
    return Response{.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The requests that act as the account: registration, history pull, preference, upload.
std::vector<std::string> accountRequests(const platform::HttpTestServer& service)
{
    std::vector<std::string> found;
    for (const auto& request : service.requests()) {
        // The usage report sent while locked would otherwise turn up among the four requests
        // expected at the end.
        if (request.path != "/usage/report") {
            // A request without an Authorization header stays in the list with an empty last part,
            // so it fails the final comparison instead of going unnoticed.
            found.push_back(request.method + " " + request.path + " " + request.headers.value("Authorization").value_or(""));
        }
    }
    return found;
}

// A desktop that logs in with its keyring locked: the stored identity exists but cannot be read.
TEST(LockedKeyringStartupTest, ARunIdentityActsAsNoAccountUntilTheKeyringUnlocks)
{
    auto& session = platform::testing::SecretServiceSession::shared();
    if (session.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *session.unavailable();
    }
    auto opened = platform::SecretServiceKeychain::open({.clock = platform::SystemClock::shared(), .callTimeout = 5s});
    ASSERT_TRUE(opened.keychain) << opened.failure;
    const platform::Keychain::Override keyring(opened.keychain);
    // With any earlier UUID gone, the next call has to create and store a new one, which `stored`
    // confirms. This works only while the keyring is still open.
    ASSERT_TRUE(KeychainManager::deleteCommercialUUID());
    const DeviceIdentity account = KeychainManager::commercialIdentity();
    ASSERT_TRUE(account.stored);
    ASSERT_TRUE(session.lockDefaultCollection());
    // A failed ASSERT returns from the test at once, and the session is shared with other tests,
    // so the unlock sits in a destructor. Being declared before the fixture, it also runs after
    // the fixture is gone.
    struct Unlock {
        platform::testing::SecretServiceSession& session;
        ~Unlock() { session.unlockDefaultCollection(); }
    } unlockAtEnd{session};

    ShellFixture f;
    f.realIdentity = true;
    f.realRegistration = true;
    f.realPasses = true;
    f.service.route("POST", "/v1/identity/register", json({}));
    f.service.route("GET", "/v1/sync/download", json({{"records", nlohmann::json::array()}}));
    f.service.route("GET", "/v1/sync/preferences", json({{"syncEnabled", true}, {"updatedAt", 1700000000000}}));
    f.service.route("POST", "/v1/sync/upload", json({{"accepted", 1}, {"duplicates", 0}}));
    // Created before launch(), so that the lines the start-up writes are counted too.
    Trace trace;
    f.launch();
    ASSERT_FALSE(f.app->initError.get().has_value()) << "the locked keyring does not stop the start-up";

    // A dictation is saved and asks for an upload, which waits.
    const auto db = f.app->dbManager.get();
    TranscriptionRecord record;
    record.id = "5A0B2C3D-0000-4000-8000-000000000001";
    record.rawText = "dictated while locked";
    record.createdAt = f.clock.wallNow();
    record.updatedAt = record.createdAt;
    db->save(record);
    f.center.post(std::string(AppNotifications::recordsDidChange));
    // Five seconds is the upload's debounce: the pass really runs here and is turned away. Without
    // this step the empty request list below would prove nothing.
    f.advance(5s);

    EXPECT_TRUE(accountRequests(f.service).empty());
    EXPECT_EQ(db->unsyncedCount(), 1) << "nothing marked uploaded";
    EXPECT_FALSE(f.defaults.boolValue("commercialHistoryPullDone"));
    EXPECT_FALSE(AIProxyRouting::accountBearer().has_value()) << "the run identity is never the bearer";
    // The count is exact, so adding or removing a start-up step that needs the identity means
    // changing this number.
    EXPECT_EQ(trace.count("[App] Device identity cannot be read (keyring locked or not answering): "), 5)
        << "one line per skipped step";
    EXPECT_GE(trace.count("[AutoSync] Skipped — the device identity cannot be read"), 1) << "each pass says why";
    EXPECT_EQ(f.callCount("fetchPromptConfig"), 1u);

    // Usage goes out, but not under any identity.
    f.usage.record({.clientEventId = "e1", .provider = "local", .operation = "stt"});
    auto flush = platform::spawn(f.background, f.usage.flushNow(), f.clock);
    // The request reaches the service before its answer has been handled, so the task's own end is
    // awaited as well.
    f.settleUntil([&] { return f.requestsTo("/usage/report") == 1 && flush.isDone(); });
    const auto report = f.service.requests().back();
    EXPECT_EQ(nlohmann::json::parse(report.body).at("device_id"),
              "mac-" + f.defaults.string("deviceInstallUUID").value_or("?"));
    // An absent header passes as well as one with other content; what must not appear is the
    // stored UUID.
    EXPECT_EQ(report.headers.value("Authorization").value_or("").find(account.uuid), std::string::npos);

    // The user unlocks the keyring and comes back to the application.
    ASSERT_TRUE(session.unlockDefaultCollection());
    f.run(IdentityHooks::reconfigureIfCommercial(f.app->identityContext()));
    // The history pull is awaited by its stored flag, since its request is visible at the service
    // before the answer has been processed.
    f.settleUntil([&] {
        return f.defaults.boolValue("commercialHistoryPullDone") && f.requestsTo("/v1/identity/register") == 1 &&
               f.requestsTo("/v1/sync/preferences") == 1;
    });
    // The record saved while locked is still pending, so a new change notice is enough to send it
    // and no second record is needed.
    f.center.post(std::string(AppNotifications::recordsDidChange));
    f.advance(5s);
    f.settleUntil([&] { return db->unsyncedCount() == 0; });

    const std::string bearer = "Bearer " + account.uuid;
    const std::vector<std::string> expected = {
        "POST /v1/identity/register " + bearer,
        "GET /v1/sync/download " + bearer,
        "GET /v1/sync/preferences " + bearer,
        "POST /v1/sync/upload " + bearer,
    };
    auto sent = accountRequests(f.service);
    // Sorting leaves the order of arrival untested, but a repeated or additional request still
    // fails because the lists then differ in length.
    std::sort(sent.begin(), sent.end());
    auto sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sent, sortedExpected) << "each step once, under the stored identity";
    EXPECT_EQ(AIProxyRouting::accountBearer(), account.uuid);
    EXPECT_EQ(trace.count("[App] Device identity readable now — account work starts under it"), 1);
    EXPECT_EQ(f.callCount("fetchPromptConfig"), 2u) << "the prompts are asked for again under the identity";
}

} // namespace
} // namespace tarnwell::test
