/*
 * Checks how the device identity is created, read back, replaced and deleted, and when it may be
 * reported as stored. The fixture installs an in-memory keychain as the process keychain, so the
 * static calls of KeychainManager land in a store that a test can inspect and make fail. The last
 * test does the same over the desktop's Secret Service. A test prepares the store, calls the
 * manager, then compares the returned identity, the items left behind and the lines printed on the
 * console.
 */
#include "TarnwellCore/Commercial/KeychainManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"
#include "TestSupport/SecretServiceSession.hpp"

namespace tarnwell {
namespace {

using platform::KeychainOperation;
using platform::KeychainStatus;

class KeychainManagerTest : public ::testing::Test {
protected:
    // Each test its own service: identities of a run are remembered per service.
    std::string service = std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    // Declared after the keychain because it is initialised from it; members are destroyed in
    // reverse, so the override ends before the fixture lets go of the keychain.
    platform::Keychain::Override installed{keychain};

    // Adds an item directly, past KeychainManager, under the account name the manager looks up. A
    // failed ASSERT here returns from this helper only, so the calling test would run on.
    void store(std::string data)
    {
        ASSERT_EQ(keychain->add({.attributes = {.service = service,
                                                .account = std::string(KeychainManager::commercialUUIDKey),
                                                .accessible = platform::KeychainAccessible::afterFirstUnlock},
                                 .data = std::move(data)}),
                  KeychainStatus::success);
    }

    // Takes the data of the items without filtering by service or account, so comparing the result
    // with a single value also shows that no second item was left behind.
    std::vector<std::string> storedValues() const
    {
        std::vector<std::string> values;
        for (const auto& item : keychain->items()) {
            values.push_back(item.data);
        }
        return values;
    }
};

TEST_F(KeychainManagerTest, FirstCallCreatesAndStoresTheIdentityLaterCallsReadIt)
{
    // The capture must exist before the first call, since that call prints the line checked at the
    // end.
    const platform::ConsoleCapture console;
    const auto uuid = KeychainManager::commercialUUID(service);
    ASSERT_TRUE(platform::Uuid::isValid(uuid));
    // Parsing the value and printing it again yields the canonical spelling, so equality shows
    // that the identity was already in that form.
    EXPECT_EQ(uuid, platform::Uuid::parse(uuid)->uuidString()) << "upper case";
    EXPECT_EQ(KeychainManager::commercialUUID(service), uuid);

    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.service, service);
    EXPECT_EQ(items[0].attributes.account, "com.kestrane.commercial.uuid");
    EXPECT_EQ(items[0].attributes.accessible, platform::KeychainAccessible::afterFirstUnlock);
    EXPECT_FALSE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].attributes.accessGroup, platform::Keychain::applicationAccessGroup);
    EXPECT_EQ(items[0].data, uuid);
    // One line for two calls: the second call found the item and generated nothing. Only the first
    // eight characters of the identity are printed.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[KeychainManager] commercialUUID generated and persisted: " +
                                                        uuid.substr(0, 8) + "..."});
}

TEST_F(KeychainManagerTest, UnreadableIdentityIsNeverReplaced)
{
    const struct {
        std::optional<KeychainStatus> readStatus;
        std::string stored;
        std::string printed;
        const char* reason;
    } cases[] = {
        {KeychainStatus::interactionNotAllowed, "STORED-IDENTITY", "[KeychainManager] read error: -25308",
         "a locked keyring hides the item"},
        {KeychainStatus::notAvailable, "STORED-IDENTITY", "[KeychainManager] read error: -25291",
         "no keychain answered"},
        {KeychainStatus::ioError, "STORED-IDENTITY", "[KeychainManager] read error: -36", "an unreadable store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The cases share one service name, so the item of the previous case has to go before the
        // next is stored. In the first case there is nothing to delete, which must count as
        // success too.
        ASSERT_TRUE(KeychainManager::deleteCommercialUUID(service));
        store(c.stored);
        // The failure lasts until failAll(std::nullopt) below, so it covers both identity calls,
        // not just the first.
        keychain->failAll(c.readStatus);
        const platform::ConsoleCapture console;
        const auto runIdentity = KeychainManager::commercialIdentity(service);
        EXPECT_TRUE(platform::Uuid::isValid(runIdentity.uuid));
        EXPECT_FALSE(runIdentity.stored) << "a run identity is not the account's";
        // The keychain still fails at this point, so an equal value can only have been remembered
        // in memory from the call before.
        EXPECT_EQ(KeychainManager::commercialIdentity(service), runIdentity) << "one identity for the run";
        keychain->failAll(std::nullopt);
        EXPECT_EQ(storedValues(), std::vector<std::string>{c.stored}) << "the stored item is left untouched";
        // Two calls ran under the failure, so only the first printed line is compared.
        EXPECT_EQ(console.lines().front(), c.printed);
        if (c.readStatus) {
            // The remembered run identity must not outlive the failure: with the keychain readable
            // again, the same call returns the item's data, marked as stored.
            EXPECT_EQ(KeychainManager::commercialIdentity(service), (DeviceIdentity{c.stored, true}))
                << "the stored identity wins once readable";
        }
    }
    const auto calls = keychain->calls();
    // Three cases with one store() each make three adds, which leaves none for KeychainManager: it
    // did not try to write while the read failed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), KeychainOperation::add), 3) << "only this test's own stores";
}

TEST_F(KeychainManagerTest, AStoredItemThatIsNotTextIsReplacedOnceByANewIdentity)
{
    // The length is passed because the third byte is zero; a plain C string would end after two
    // bytes. 0xff never occurs in UTF-8, so the data cannot be read as text.
    store(std::string("\xff\xfe\x00\x01", 4));
    const platform::ConsoleCapture console;
    const auto replaced = KeychainManager::commercialIdentity(service);
    EXPECT_TRUE(replaced.stored);
    EXPECT_TRUE(platform::Uuid::isValid(replaced.uuid));
    EXPECT_EQ(storedValues(), std::vector<std::string>{replaced.uuid});
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "[KeychainManager] stored commercialUUID is not text — replacing it with a new "
                  "identity",
                  "[KeychainManager] commercialUUID generated and persisted: " + replaced.uuid.substr(0, 8) + "..."}));
    EXPECT_EQ(KeychainManager::commercialIdentity(service), replaced) << "replaced once, then read back";
    // Still the two lines from the replacement, so the second call printed nothing and replaced
    // nothing.
    EXPECT_EQ(console.lines().size(), 2u);
}

TEST_F(KeychainManagerTest, IdentityThatCouldNotBeStoredIsStoredByALaterCall)
{
    // Only the next add fails, so the second identity call below meets a working store.
    keychain->failNext(KeychainOperation::add, KeychainStatus::ioError);
    const platform::ConsoleCapture console;
    const auto unpersisted = KeychainManager::commercialIdentity(service);
    const auto& uuid = unpersisted.uuid;
    EXPECT_FALSE(unpersisted.stored) << "the next start would not find it: not the account's yet";
    EXPECT_TRUE(storedValues().empty());
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "[KeychainManager] write error: -36",
                  "[KeychainManager] WARNING: could not persist commercialUUID — returning in-memory UUID"}));
    // The identity already handed out must be the one that gets written. A fresh one here would
    // leave the first caller with a value that no store holds.
    EXPECT_EQ(KeychainManager::commercialUUID(service), uuid);
    EXPECT_EQ(storedValues(), std::vector<std::string>{uuid});
}

TEST_F(KeychainManagerTest, SimultaneousFirstCallsAgreeOnOneIdentity)
{
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::string>> callers;
    for (int i = 0; i < 8; ++i) {
        // The async policy forces a thread for each caller; the default policy could defer the
        // calls until get() and run them one after another. The captured references stay valid
        // because the futures are declared after what they use and wait for their threads when
        // destroyed.
        callers.push_back(std::async(std::launch::async, [&] {
            start.wait();
            return KeychainManager::commercialUUID(service);
        }));
    }
    // Releases the waiting callers together, so that their first lookups can overlap while the
    // store is still empty.
    go.set_value();
    std::set<std::string> identities;
    for (auto& caller : callers) {
        identities.insert(caller.get());
    }
    // The set drops duplicates: eight equal answers leave one entry, while a single differing
    // answer would make it two.
    EXPECT_EQ(identities.size(), 1u);
    EXPECT_EQ(storedValues(), std::vector<std::string>(identities.begin(), identities.end()));
    const auto calls = keychain->calls();
    // One add for eight callers: the others took the winner's identity without attempting a write
    // of their own.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), KeychainOperation::add), 1);
}

TEST_F(KeychainManagerTest, DeletionSucceedsWhenThereIsNothingToDelete)
{
    EXPECT_TRUE(KeychainManager::deleteCommercialUUID(service));
    const auto first = KeychainManager::commercialUUID(service);
    EXPECT_TRUE(KeychainManager::deleteCommercialUUID(service));
    EXPECT_TRUE(storedValues().empty());
    // Deletion must also make the manager forget the value it returned before. This call stores a
    // new item, which the failing deletion below then meets.
    EXPECT_NE(KeychainManager::commercialUUID(service), first) << "a deleted identity is replaced by a new one";

    keychain->failNext(KeychainOperation::deleteItems, KeychainStatus::interactionNotAllowed);
    const platform::ConsoleCapture console;
    EXPECT_FALSE(KeychainManager::deleteCommercialUUID(service));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[KeychainManager] delete error: -25308"});
}

// On the desktop's keyring, where another program may have written the item.
TEST(KeychainManagerOnTheKeyringTest, AStoredItemThatIsNotTextIsReplacedOnce)
{
    auto& session = platform::testing::SecretServiceSession::shared();
    if (session.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *session.unavailable();
    }
    auto opened = platform::SecretServiceKeychain::open(
        {.clock = platform::SystemClock::shared(), .callTimeout = std::chrono::seconds(5)});
    ASSERT_TRUE(opened.keychain) << opened.failure;
    // From here the static calls of KeychainManager go to the desktop's keyring, until the end of
    // the test.
    const platform::Keychain::Override installed(opened.keychain);
    const std::string service = "test.keyring.not-text";
    // The session is shared and the service name is fixed, so an item left by an earlier run could
    // still be there and disturb the add and the count of matches.
    ASSERT_TRUE(KeychainManager::deleteCommercialUUID(service));
    // Set field by field: g++ 12 takes the omitted members of a nested designated initializer for
    // uninitialised here.
    platform::KeychainItem notText;
    notText.attributes.service = service;
    notText.attributes.account = std::string(KeychainManager::commercialUUIDKey);
    notText.attributes.accessible = platform::KeychainAccessible::afterFirstUnlock;
    notText.data = std::string("\xff\xfe\x00\x01", 4);
    ASSERT_EQ(opened.keychain->add(notText), KeychainStatus::success);

    const platform::ConsoleCapture console;
    const auto replaced = KeychainManager::commercialIdentity(service);
    EXPECT_TRUE(replaced.stored);
    EXPECT_EQ(KeychainManager::commercialIdentity(service), replaced);
    const auto lines = console.lines();
    // The lines cover both identity calls. A count of one shows that the second call read the new
    // item and did not replace it again.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("is not text") != std::string::npos; }),
              1);
    // All matches are requested, so a bad item that survived would show up as a second one.
    const auto items = opened.keychain->copyMatching({.service = service,
                                                      .account = std::string(KeychainManager::commercialUUIDKey),
                                                      .returnData = true,
                                                      .matchLimit = platform::KeychainMatchLimit::all});
    ASSERT_EQ(items.matches.size(), 1u) << "the bad item is gone, not kept beside the new one";
    EXPECT_EQ(items.data(), replaced.uuid);
}

} // namespace
} // namespace tarnwell
