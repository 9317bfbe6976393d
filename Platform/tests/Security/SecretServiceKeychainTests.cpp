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
#include "TestSupport/SecretServiceSession.hpp"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds callTimeout = 5s;

const KeychainQuery everyTestItem{.service = "com.tarnwell.test", .synchronizable = KeychainSynchronizable::any};

SecretServiceSession& runningSession()
{
    auto& session = SecretServiceSession::shared();
    if (session.unavailable()) {
        throw BackendUnavailable{*session.unavailable()};
    }
    return session;
}

std::shared_ptr<SecretServiceKeychain> openKeychain(Clock& clock)
{
    runningSession();
    auto opened = SecretServiceKeychain::open({.clock = clock, .callTimeout = callTimeout});
    if (!opened.keychain) {
        ADD_FAILURE() << "the test keyring runs but cannot be opened: " << opened.failure;
        return nullptr;
    }
    opened.keychain->deleteItems(everyTestItem);
    return opened.keychain;
}

std::shared_ptr<Keychain> freshSecretServiceKeychain()
{
    return openKeychain(SystemClock::shared());
}

INSTANTIATE_TEST_SUITE_P(SecretService, KeychainContract,
                         ::testing::Values(KeychainBackend{"SecretService", freshSecretServiceKeychain}), backendName);

const KeychainItem testItem{.attributes = {.service = "com.tarnwell.test", .account = "a"}, .data = "sk-test-secret"};
const KeychainQuery testQuery{.service = "com.tarnwell.test", .account = "a", .returnData = true};

// Runs `call` on a thread of its own while `clock` passes the call time-out: with a hung daemon,
// every call waits for it.
template <typename Call>
auto pastTheTimeOut(ManualClock& clock, Call call)
{
    decltype(call()) result{};
    std::thread caller([&] { result = call(); });
    clock.waitForPendingTimers(1);
    clock.advance(callTimeout);
    caller.join();
    return result;
}

struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    struct Unlock {
        SecretServiceSession& session;
        ~Unlock() { session.unlockDefaultCollection(); }
    } unlockAtEnd{session};

    auto missing = testQuery;
    missing.account = "never-stored";
    EXPECT_EQ(keychain->copyMatching(testQuery).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->copyMatching(missing).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->add({.attributes = {.service = "com.tarnwell.test", .account = "b"}, .data = "x"}),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->update(testQuery, {.data = "changed"}), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->deleteItems(testQuery), KeychainStatus::interactionNotAllowed);

    ASSERT_TRUE(session.unlockDefaultCollection());
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret") << "nothing changed while locked";
    EXPECT_EQ(keychain->copyMatching(missing).status, KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, AHungDaemonCostsACallerOnlyTheTimeOut)
{
    ManualClock clock;
    const auto bounded = openKeychain(clock);
    ASSERT_TRUE(bounded);
    ASSERT_EQ(bounded->add(testItem), KeychainStatus::success);
    const auto keyring = runningSession().keyringPid();
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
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
    EXPECT_EQ(keychain->copyMatching(testQuery).data(), "sk-test-secret");
    EXPECT_FALSE(std::filesystem::exists(fallback));
    EXPECT_EQ(KeychainStoreChoice(folder.path()).remembered(), KeychainStoreChoice::Store::secretService)
        << "remembered for the next start";
}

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
        if (c.chosenBefore) {
            ASSERT_NE(std::dynamic_pointer_cast<SecretServiceKeychain>(openSystemKeychain({.fallbackFile = fallback})),
                      nullptr);
        }
        keychain->deleteItems(testQuery);
        ASSERT_EQ(keychain->add(testItem), KeychainStatus::success);
        ManualClock clock;
        const auto keyring = runningSession().keyringPid();
        ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
        const Resume resumeAtEnd{keyring};
        const LogCapture log;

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
        EXPECT_EQ(remembered.has_value(), c.chosenBefore);

        ::kill(keyring, SIGCONT);
        EXPECT_EQ(system->copyMatching(testQuery).data(), "sk-test-secret") << "readable once the service answers";
    }
}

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

TEST(SystemKeychain, FallsBackToTheOwnerOnlyFileWithoutASessionBus)
{
    if (SecretServiceSession::startedInThisProcess()) {
        GTEST_SKIP() << "this process already holds a session bus connection, which the bus library keeps; "
                        "the test needs a process of its own (as ctest runs it)";
    }
    const TemporaryDirectory folder{"system-keychain"};
    const auto fallback = folder / "Tarnwell" / "keychain.json";
    const auto previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
    const LogCapture log;

    const auto system = openSystemKeychain({.fallbackFile = fallback});

    saved ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto file = std::dynamic_pointer_cast<FileKeychain>(system);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), fallback);
    EXPECT_TRUE(log.contains("No usable Secret Service on the session bus"));
    EXPECT_TRUE(log.contains(fallback.string() + ", readable by its owner only"));
    ASSERT_EQ(system->add(testItem), KeychainStatus::success);
    EXPECT_EQ(std::filesystem::status(fallback).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(KeychainStoreChoice(fallback.parent_path()).remembered(), KeychainStoreChoice::Store::file)
        << "no service answered: the file is this folder's store from now on";
}

} // namespace
} // namespace platform::testing
