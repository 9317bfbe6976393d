/*
 * Exercises the Secret Service keychain against a real keyring daemon, then the choice between
 * that service and the file store. The session is shared by the whole process, so stored items,
 * the lock and a stopped daemon would carry over from test to test. openKeychain therefore clears
 * the test items first, and tests that lock, restart or stop the daemon undo it in a destructor.
 * Time-outs are tested by stopping the daemon and moving a ManualClock, so nobody waits five real
 * seconds. Without a service the fixture skips its tests, while the last test needs a process with
 * no bus connection yet.
 */
#include "Platform/Security/SecretServiceKeychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>

#include <thread>

#include "KeychainContract.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/KeychainStoreChoice.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TestSupport/ScopedEnvironment.hpp"
#include "TestSupport/SecretServiceSession.hpp"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// Serves both as the keychain's limit and as the distance pastTheTimeOut moves the clock, so one
// advance reaches the deadline. The log check for "5000 ms" spells out the same value and must
// change with it.
constexpr std::chrono::milliseconds callTimeout = 5s;

// Names no account, so it also covers items under accounts other than the one in testItem, such as
// "b".
const KeychainQuery everyTestItem{.service = "com.tarnwell.test", .synchronizable = KeychainSynchronizable::any};

// Turns an unavailable session into a BackendUnavailable exception that carries the reason, so a
// caller that gets the reference back can go on without checking.
SecretServiceSession& runningSession()
{
    auto& session = SecretServiceSession::shared();
    if (session.unavailable()) {
        throw BackendUnavailable{*session.unavailable()};
    }
    return session;
}

// Leaves in one of three ways: a throw when no session is available, null with a recorded failure
// when the session runs but opening fails, or a keychain without leftover test items. Callers
// still have to check for null.
std::shared_ptr<SecretServiceKeychain> openKeychain(Clock& clock)
{
    runningSession();
    auto opened = SecretServiceKeychain::open({.clock = clock, .callTimeout = callTimeout});
    if (!opened.keychain) {
        ADD_FAILURE() << "the test keyring runs but cannot be opened: " << opened.failure;
        return nullptr;
    }
    // The keyring outlives a single test, so an item left by an earlier one would turn the next
    // add of testItem into a duplicate.
    opened.keychain->deleteItems(everyTestItem);
    return opened.keychain;
}

std::shared_ptr<Keychain> freshSecretServiceKeychain()
{
    return openKeychain(SystemClock::shared());
}

// The factory is passed uncalled, so registering the suite neither needs a session nor opens a
// keychain.
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainContract,
                         ::testing::Values(KeychainBackend{"SecretService", freshSecretServiceKeychain}), backendName);

const KeychainItem testItem{.attributes = {.service = "com.tarnwell.test", .account = "a"}, .data = "sk-test-secret"};
// Asks for the data as well, since the tests compare the secret itself and not just the status.
const KeychainQuery testQuery{.service = "com.tarnwell.test", .account = "a", .returnData = true};

// Runs `call` on a thread of its own while `clock` passes the call time-out: with a hung daemon,
// every call waits for it.
template <typename Call>
auto pastTheTimeOut(ManualClock& clock, Call call)
{
    // The result exists before the thread starts and is assigned from it, so the call's return
    // type must be default constructible and assignable.
    decltype(call()) result{};
    std::thread caller([&] { result = call(); });
    // The call must have set its timer before the clock moves. Advanced too early, the clock would
    // stand still short of the new deadline, and join would wait for a call that cannot end.
    clock.waitForPendingTimers(1);
    clock.advance(callTimeout);
    // Joining comes before reading: it ends the thread's access to the locals and makes its write
    // to result visible here.
    caller.join();
    return result;
}

// Wakes a stopped daemon on each way out of a test, including the early return of a failed ASSERT.
// SIGCONT has no ill effect on a process that already runs, so a test may also send it itself
// beforehand.
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

// Closes every Secret Service session this process holds on its session bus connection, which
// the keychain shares; the daemon keeps running.
void closeThisProcessSessions()
{
    // GLib hands out one shared connection per process for the session bus, with a new reference
    // that is released at the end. Calls made here thus reach the daemon from the same bus client
    // as the keychain's.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Errors are dropped and show up as a null result; a non-null reply belongs to the caller, who
    // must unref it.
    const auto call = [&](const std::string& path, const char* interface, const char* method) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path.c_str(), interface, method, nullptr,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    const std::string sessions = "/org/freedesktop/secrets/session";
    GVariant* introspected = call(sessions, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_NE(introspected, nullptr);
    const gchar* xml = nullptr;
    // The "&s" format lends the string out of the variant without copying it, so introspected must
    // stay alive until the XML has been parsed.
    g_variant_get(introspected, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    int closed = 0;
    // The node list ends with a null pointer, and there is no list when parsing failed or no child
    // exists; both cases skip the loop.
    for (GDBusNodeInfo** child = node != nullptr ? node->nodes : nullptr; child != nullptr && *child != nullptr;
         ++child) {
        // Introspection gives child names relative to the parent, so the full object path is put
        // together here. A Close that fails returns null and is not counted.
        if (GVariant* done = call(sessions + "/" + (*child)->path, "org.freedesktop.Secret.Session", "Close")) {
            g_variant_unref(done);
            ++closed;
        }
    }
    if (node != nullptr) {
        g_dbus_node_info_unref(node);
    }
    g_variant_unref(introspected);
    g_object_unref(bus);
    // With nothing closed, the calling test would read through its old session and prove nothing,
    // so zero counts as a failure.
    ASSERT_GT(closed, 0) << "no session of this process was found to close";
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing service skips the test, while a service that runs but cannot be opened fails
        // it. Both keep the test body from running, so the bodies use keychain without a null
        // check.
        try {
            keychain = openKeychain(SystemClock::shared());
        } catch (const BackendUnavailable& unavailable) {
            GTEST_SKIP() << "no Secret Service for this test: " << unavailable.reason;
        }
        ASSERT_TRUE(keychain);
    }

    std::shared_ptr<SecretServiceKeychain> keychain;
};

TEST_F(SecretServiceKeychainTest, ItemsAreOrdinarySecretServiceItemsWithTheirAttributes)
{
    ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
    // Another client (a keyring manager, secret-tool) finds it by the schema's attributes.
    const SecretSchema schema{"com.tarnwell.Keychain",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    // Looks the item up through libsecret directly, bypassing the keychain. testItem sets neither
    // access group nor synchronizable, so a match shows that the keychain stored the default group
    // and "false" for them. The attribute list must end with a null pointer.
    gchar* found = secret_password_lookup_sync(
        &schema, nullptr, nullptr, "service", "com.tarnwell.test", "account", "a", "access-group",
        std::string(Keychain::applicationAccessGroup).c_str(), "synchronizable", "false", nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "sk-test-secret");
    secret_password_free(found);
}

TEST_F(SecretServiceKeychainTest, ALockedCollectionIsReportedAndNeverTakenForAMissingItem)
{
    ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
    auto& session = runningSession();
    ASSERT_TRUE(session.lockDefaultCollection());
    // Unlocks the shared collection even when an ASSERT below returns early; otherwise later tests
    // would meet a locked keyring.
    struct Unlock {
        SecretServiceSession& session;
        ~Unlock() { session.unlockDefaultCollection(); }
    } unlockAtEnd{session};

    auto missing = testQuery;
    missing.account = "never-stored";
    EXPECT_EQ(keychain->copyMatching(testQuery).status, KeychainStatus::interactionNotAllowed);
    // An account that was never stored must read the same as a stored one: with the collection
    // locked, itemNotFound would be a claim nobody can check.
    EXPECT_EQ(keychain->copyMatching(missing).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->add({.attributes = {.service = "com.tarnwell.test", .account = "b"}, .data = "x"}),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->update(testQuery, {.data = "changed"}), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->deleteItems(testQuery), KeychainStatus::interactionNotAllowed);

    ASSERT_TRUE(session.unlockDefaultCollection());
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret") << "nothing changed while locked";
    // The same query that was refused above now finds nothing, which ties the earlier status to
    // the lock and not to the item.
    EXPECT_EQ(keychain->copyMatching(missing).status, KeychainStatus::itemNotFound);
}

// The keyring daemon is started again while the application runs (a crash, an update), locked, then
// unlocked: the keychain's session was the old daemon's, so it opens one with the new daemon.
TEST_F(SecretServiceKeychainTest, AKeyringStartedAgainIsReadUnderASessionOfItsOwn)
{
    ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
    auto& session = runningSession();
    ASSERT_TRUE(session.restartKeyring());
    struct Unlock {
        SecretServiceSession& session;
        ~Unlock() { session.unlockDefaultCollection(); }
    } unlockAtEnd{session};

    EXPECT_EQ(keychain->copyMatching(testQuery).status, KeychainStatus::interactionNotAllowed) << "locked, not gone";
    ASSERT_TRUE(session.unlockDefaultCollection());
    // Capturing starts after the restart and the locked read, so the check below concerns the
    // calls made once the collection is open.
    const LogCapture log;
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret");
    EXPECT_EQ(keychain->update(testQuery, {.data = "changed"}), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "changed");
    EXPECT_FALSE(log.contains("Secret Service call failed"));
}

// The daemon runs on but no longer knows the keychain's session (closed under it): the answer that
// the session does not exist leads to a new session, and the call is asked again.
TEST_F(SecretServiceKeychainTest, ASessionTheServiceNoLongerKnowsIsReplaced)
{
    ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
    // Proves that the keychain has a working session before it is closed, so the later read really
    // has to replace one.
    ASSERT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret");
    closeThisProcessSessions();
    const LogCapture log;

    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret");
    EXPECT_FALSE(log.contains("Secret Service call failed"));
}

// Stops the daemon, lets the time-out pass on a manual clock, then wakes it and uses the same
// keychain again.
TEST_F(SecretServiceKeychainTest, AHungDaemonCostsACallerOnlyTheTimeOut)
{
    // Declared before the keychain that refers to it, so it is destroyed after it.
    ManualClock clock;
    const auto bounded = openKeychain(clock);
    ASSERT_TRUE(bounded);
    ASSERT_EQ(bounded->add(testItem), KeychainStatus::success);
    const auto keyring = runningSession().keyringPid();
    // A stopped process keeps its bus connection, so calls are still delivered but stay
    // unanswered. Killing it would give an error instead of a time-out.
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    // Being declared after bounded, it is destroyed first, so the daemon runs again by the time
    // the keychain is torn down.
    const Resume resumeAtEnd{keyring};
    const LogCapture log;

    const auto result = pastTheTimeOut(clock, [&] { return bounded->copyMatching(testQuery); });

    EXPECT_EQ(result.status, KeychainStatus::notAvailable);
    EXPECT_TRUE(log.contains("did not answer within 5000 ms"));
    ::kill(keyring, SIGCONT);
    EXPECT_EQ(bounded->copyMatching(testQuery).data(), "sk-test-secret") << "the keychain's thread is free again";
}

TEST_F(SecretServiceKeychainTest, TheSystemKeychainPrefersTheSecretService)
{
    const TemporaryDirectory folder{"system-keychain"};
    const auto fallback = folder / "keychain.json";
    const LogCapture log;
    const auto system = openSystemKeychain({.fallbackFile = fallback});
    EXPECT_NE(std::dynamic_pointer_cast<SecretServiceKeychain>(system), nullptr);
    EXPECT_TRUE(log.contains("[Keychain] Secrets are kept in the Secret Service on the session bus"));
    ASSERT_EQ(system->add(testItem), KeychainStatus::success);
    // Reading through the fixture's own keychain shows that both objects work on the same store.
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret");
    EXPECT_FALSE(std::filesystem::exists(fallback));
    EXPECT_EQ(KeychainStoreChoice(folder.path()).remembered(), KeychainStoreChoice::Store::secretService)
        << "remembered for the next start";
}

// Each round opens the system keychain while the daemon is stopped. The folder's remembered choice
// differs between the rounds, but neither may end with a file store.
TEST_F(SecretServiceKeychainTest, ASlowServiceNeverSendsTheDataFolderToTheFileStore)
{
    const struct {
        bool chosenBefore;
        const char* reason;
    } cases[] = {
        {true, "the service holds this folder's secrets: they read as unavailable, not absent"},
        {false, "a first start that meets a slow service decides nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const TemporaryDirectory folder{"system-keychain"};
        const auto fallback = folder / "keychain.json";
        // Opening once while the daemon still answers leaves the service remembered for this
        // folder; the other round starts with no choice.
        if (c.chosenBefore) {
            ASSERT_NE(std::dynamic_pointer_cast<SecretServiceKeychain>(openSystemKeychain({.fallbackFile = fallback})),
                      nullptr);
        }
        // The second round would otherwise add an item that the first one left in the shared
        // keyring.
        keychain->deleteItems(testQuery);
        ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
        ManualClock clock;
        const auto keyring = runningSession().keyringPid();
        ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
        const Resume resumeAtEnd{keyring};
        const LogCapture log;

        // Opening already needs an answer from the daemon, so it uses up a time-out of its own;
        // the two calls below need one more each.
        const auto system = pastTheTimeOut(clock, [&] {
            return openSystemKeychain({.fallbackFile = fallback, .callTimeout = callTimeout, .clock = &clock});
        });
        ASSERT_TRUE(system);
        EXPECT_EQ(pastTheTimeOut(clock, [&] { return system->copyMatching(testQuery); }).status,
                  KeychainStatus::notAvailable);
        const KeychainItem other{.attributes = {.service = "com.tarnwell.test", .account = "b"}, .data = "x"};
        EXPECT_EQ(pastTheTimeOut(clock, [&] { return system->add(other); }), KeychainStatus::notAvailable);
        EXPECT_FALSE(std::filesystem::exists(fallback)) << "no second store is born";
        EXPECT_TRUE(log.contains("none go to the file store"));
        const auto remembered = KeychainStoreChoice(folder.path()).remembered();
        // A slow service neither erases an earlier choice nor makes a new one.
        EXPECT_EQ(remembered.has_value(), c.chosenBefore);

        ::kill(keyring, SIGCONT);
        EXPECT_EQ(system->copyMatching(testQuery).data(), "sk-test-secret") << "readable once the service answers";
    }
}

// The fixture has just opened the service, so it is available here; the remembered choice alone
// must lead to the file.
TEST_F(SecretServiceKeychainTest, AFolderWhoseSecretsAreInTheFileKeepsTheFileWhenAServiceAppears)
{
    const TemporaryDirectory folder{"system-keychain"};
    const auto fallback = folder / "keychain.json";
    ASSERT_TRUE(KeychainStoreChoice(folder.path()).remember(KeychainStoreChoice::Store::file));
    const LogCapture log;
    const auto file = std::dynamic_pointer_cast<FileKeychain>(openSystemKeychain({.fallbackFile = fallback}));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), fallback);
    EXPECT_TRUE(log.contains("no Secret Service answered when this data folder first needed one"));
}

// A plain TEST, because the fixture's SetUp would connect to the session bus before the address
// can be changed.
TEST(SystemKeychain, FallsBackToTheOwnerOnlyFileWithoutASessionBus)
{
    if (SecretServiceSession::startedInThisProcess()) {
        GTEST_SKIP() << "this process already holds a session bus connection, which the bus library keeps; "
                        "the test needs a process of its own (as ctest runs it)";
    }
    const TemporaryDirectory folder{"system-keychain"};
    // The test does not create the subfolder, so storing the item has to work from a missing
    // directory.
    const auto fallback = folder / "Tarnwell" / "keychain.json";
    const LogCapture log;

    // The lambda confines the changed bus address to the opening. The address names a socket that
    // does not exist, so connecting fails.
    const auto system = [&] {
        testsupport::ScopedEnvironment variables;
        variables.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
        return openSystemKeychain({.fallbackFile = fallback});
    }();

    const auto file = std::dynamic_pointer_cast<FileKeychain>(system);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), fallback);
    EXPECT_TRUE(log.contains("No usable Secret Service on the session bus"));
    EXPECT_TRUE(log.contains(fallback.string() + ", readable by its owner only"));
    ASSERT_EQ(system->add(testItem), KeychainStatus::success);
    // Masking with perms::all drops the set-id and sticky bits; what remains must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(fallback).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(KeychainStoreChoice(fallback.parent_path()).remembered(), KeychainStoreChoice::Store::file)
        << "no service answered: the file is this folder's store from now on";
}

} // namespace
} // namespace platform::testing
