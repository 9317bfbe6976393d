/*
 * Exercises storing, reading, migrating and deleting provider keys against an in-memory keychain
 * installed in place of the real one. The tests act through the static service functions and then
 * inspect the keychain directly: its items, the calls it received and the lines logged. A read
 * looks in the shared access group first and, if nothing is there, falls back to a synchronised
 * item elsewhere, which it copies into the group before removing the old one. Failures are
 * injected by operation, to show that a key already stored survives a write or migration that goes
 * wrong.
 */
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TarnwellCore/Commercial/SharedKeychainGroup.hpp"

namespace tarnwell {
namespace {

using platform::KeychainAccessible;
using platform::KeychainOperation;
using platform::KeychainStatus;

// The service functions are static and take no keychain, so the fixture installs its own through
// an override and keeps a handle to it for inspection. Each test gets a new fixture and so starts
// with an empty keychain.
class BYOKKeychainServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::Override installed{keychain};

    // An item an earlier installation may have left.
    void addItem(const std::string& account, const std::string& data, const std::string& group, bool synchronizable)
    {
        // Attributes built apart: g++ 12 warns falsely on the cleanup of a nested temporary.
        platform::KeychainAttributes attributes{
            .service = "com.tarnwell.byok", .account = account, .accessGroup = group, .synchronizable = synchronizable};
        // Goes straight to the keychain, past the service, so that a test can create items setKey
        // would not write, such as a local one in a foreign group. A failed assertion here leaves
        // only this helper; the calling test goes on.
        ASSERT_EQ(keychain->add({.attributes = std::move(attributes), .data = data}), KeychainStatus::success);
    }
};

TEST(BYOKProvider, RawValuesAreTheKeychainAccounts)
{
    EXPECT_EQ(rawValue(BYOKProvider::groq), "byok.groq");
    EXPECT_EQ(rawValue(BYOKProvider::gemini), "byok.gemini");
    EXPECT_EQ(byokProviderFromRawValue("byok.gemini"), BYOKProvider::gemini);
    // The match is exact: a missing prefix, other letter case, empty text or a trailing space each
    // give no provider.
    for (const char* raw : {"groq", "gemini", "BYOK.GROQ", "", "byok.groq "}) {
        EXPECT_EQ(byokProviderFromRawValue(raw), std::nullopt) << raw;
    }
}

TEST_F(BYOKKeychainServiceTest, NeverStoredReadsAsNothingWithoutALogLine)
{
    const platform::LogCapture log;
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), std::nullopt);
    EXPECT_FALSE(BYOKKeychainService::hasGeminiKey());
    // Deleting what was never stored counts as done, just as reading it counts as a plain absence.
    // Neither may log, or every user without a key would fill the log with errors.
    BYOKKeychainService::deleteKey(BYOKProvider::groq);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(BYOKKeychainServiceTest, SetTwiceLeavesOneSynchronisedItemInTheSharedGroupWithTheKeyUnchanged)
{
    BYOKKeychainService::setKey("gsk_first", BYOKProvider::groq);
    // The outer and inner spaces are deliberate: the key must come back byte for byte, with no
    // trimming.
    BYOKKeychainService::setKey("  gsk second  ", BYOKProvider::groq);
    BYOKKeychainService::setKey("AIza-gemini", BYOKProvider::gemini);

    const auto items = keychain->items();
    // Three calls leave two items because the second groq key overwrites the first. The groq item
    // still stands ahead of the gemini one, as an update in place leaves it; deleting and adding
    // again would put it last.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].data, "  gsk second  ");
    EXPECT_EQ(items[0].attributes.account, "byok.groq");
    EXPECT_EQ(items[0].attributes.service, "com.tarnwell.byok");
    EXPECT_EQ(items[0].attributes.accessGroup, sharedKeychainAccessGroup);
    EXPECT_TRUE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].attributes.accessible, KeychainAccessible::whenUnlocked);
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "  gsk second  ");
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::gemini), "AIza-gemini");
    EXPECT_TRUE(BYOKKeychainService::hasGroqKey());
}

TEST_F(BYOKKeychainServiceTest, SetReplacesCopiesLeftInOtherGroupsOrLocally)
{
    // Two strays for the same account, one synchronised and one local, show that the clean-up
    // covers both kinds. The gemini item shows that it stays within one account.
    addItem("byok.groq", "old-synced", "Q7MXR3PL8W.com.kestrane.desktop", true);
    addItem("byok.groq", "old-local", "Q7MXR3PL8W.com.kestrane.desktop", false);
    addItem("byok.gemini", "untouched", std::string(sharedKeychainAccessGroup), true);

    BYOKKeychainService::setKey("gsk_new", BYOKProvider::groq);

    const auto items = keychain->items();
    // Four items would exist right after the new key is added; removing the two strays leaves two.
    // The gemini item is first and the new key last, since the key was added and not written over
    // a stray.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].data, "untouched");
    EXPECT_EQ(items[1].data, "gsk_new");
    EXPECT_EQ(items[1].attributes.accessGroup, sharedKeychainAccessGroup);
}

TEST_F(BYOKKeychainServiceTest, AFailedWriteKeepsTheEarlierKey)
{
    BYOKKeychainService::setKey("gsk_earlier", BYOKProvider::groq);
    // A stray copy gives the clean-up something to delete, so the count below can tell whether it
    // ran.
    addItem("byok.groq", "other-group", "Q7MXR3PL8W.com.kestrane.desktop", true);
    const platform::LogCapture log;

    // The shared group already holds a groq item, so setKey writes by update, and that is the
    // operation made to fail. The clean-up must wait for a successful write, or a failure here
    // could cost the user a working key.
    keychain->failNext(KeychainOperation::update, KeychainStatus::interactionNotAllowed);
    BYOKKeychainService::setKey("gsk_later", BYOKProvider::groq);

    EXPECT_EQ(keychain->items().size(), 2u) << "nothing is deleted when the write failed";
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "gsk_earlier");
    // The log names the account and the numeric status, here -25308 for interactionNotAllowed, and
    // holds neither the old key nor the new one.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"setKey error for byok.groq: -25308"});
}

TEST_F(BYOKKeychainServiceTest, AFailedFirstAddIsLoggedAndStoresNothing)
{
    const platform::LogCapture log;
    // With no item to update, the first write is an add, so add is the operation to fail. The
    // status is cast from a plain number, and the log must show that number unchanged.
    keychain->failNext(KeychainOperation::add, static_cast<KeychainStatus>(-34018));
    BYOKKeychainService::setKey("AIza-secret", BYOKProvider::gemini);
    EXPECT_TRUE(keychain->items().empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"setKey error for byok.gemini: -34018"});
}

TEST_F(BYOKKeychainServiceTest, ASynchronisedItemOutsideTheSharedGroupMovesIntoIt)
{
    // Synchronised but in a foreign group: the first lookup misses it and the wider one finds it.
    addItem("byok.gemini", "AIza-old-install", "Q7MXR3PL8W.com.kestrane.desktop", true);
    const platform::LogCapture log;

    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::gemini), "AIza-old-install");

    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.accessGroup, sharedKeychainAccessGroup);
    EXPECT_TRUE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].data, "AIza-old-install");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "[BYOK] migrated byok.gemini from Q7MXR3PL8W.com.kestrane.desktop to shared access group"});
    // The copy is added before the old item goes.
    const auto calls = keychain->calls();
    // Both searches take the first call of their kind. A missing add would give the end of the
    // list, which is not less than any position, so the comparison also fails if no add took
    // place.
    const auto add = std::find(calls.begin(), calls.end(), KeychainOperation::add);
    const auto remove = std::find(calls.begin(), calls.end(), KeychainOperation::deleteItems);
    EXPECT_LT(add, remove);
    // Read again: found in the group, no second migration.
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::gemini), "AIza-old-install");
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(BYOKKeychainServiceTest, AFailedMigrationKeepsTheOldItemAndStillAnswersTheKey)
{
    addItem("byok.groq", "gsk_only_copy", "Q7MXR3PL8W.com.kestrane.desktop", true);
    const platform::LogCapture log;
    // Only the next add fails, so the first read cannot migrate but the second one can.
    keychain->failNext(KeychainOperation::add, KeychainStatus::interactionNotAllowed);

    // The caller gets the key even though the move failed: the value was already read, and
    // migration is only a side effect of reading.
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "gsk_only_copy");

    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u) << "the user's only copy of the key survives";
    EXPECT_EQ(items[0].data, "gsk_only_copy");
    EXPECT_EQ(items[0].attributes.accessGroup, "Q7MXR3PL8W.com.kestrane.desktop");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"migration add error for byok.groq: -25308"});

    // The next read tries again and succeeds.
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "gsk_only_copy");
    // The old item would still be at the front if the retry had failed again, so the shared group
    // at position 0 shows that the move went through.
    EXPECT_EQ(keychain->items().at(0).attributes.accessGroup, sharedKeychainAccessGroup);
}

TEST_F(BYOKKeychainServiceTest, ALocalItemOutsideTheSharedGroupIsNeitherFoundNorMoved)
{
    addItem("byok.groq", "gsk_local", "Q7MXR3PL8W.com.kestrane.desktop", false);
    // The fallback asks for synchronised items only. setKey and deleteKey reach further and remove
    // local copies too.
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), std::nullopt);
    EXPECT_EQ(keychain->items().at(0).attributes.accessGroup, "Q7MXR3PL8W.com.kestrane.desktop");
}

TEST_F(BYOKKeychainServiceTest, ALockedKeychainReadsAsNoKeyButTouchesNothing)
{
    BYOKKeychainService::setKey("gsk_kept", BYOKProvider::groq);
    // Unlike failNext, this makes all operations fail until it is lifted with an empty status
    // below.
    keychain->failAll(KeychainStatus::interactionNotAllowed);
    const platform::LogCapture log;
    const auto callsBefore = keychain->calls().size();

    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), std::nullopt);

    // One call means the read stopped at the first lookup. A status other than "not found" says
    // nothing about whether the key exists, so searching on or migrating would act on a guess.
    EXPECT_EQ(keychain->calls().size(), callsBefore + 1) << "no migration, no delete";
    EXPECT_EQ(log.messages(), std::vector<std::string>{"getKey error for byok.groq: -25308"});
    keychain->failAll(std::nullopt);
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "gsk_kept");
}

TEST_F(BYOKKeychainServiceTest, DeleteRemovesTheProviderFromEveryGroupAndLogsOnlyRealFailures)
{
    BYOKKeychainService::setKey("gsk", BYOKProvider::groq);
    // A local copy in another group must go as well, or the provider would not be fully forgotten.
    addItem("byok.groq", "local", "elsewhere", false);
    BYOKKeychainService::setKey("AIza", BYOKProvider::gemini);
    const platform::LogCapture log;

    BYOKKeychainService::deleteKey(BYOKProvider::groq);
    // The second delete finds nothing, and the empty log below shows that this is not reported as
    // an error.
    BYOKKeychainService::deleteKey(BYOKProvider::groq);
    ASSERT_EQ(keychain->items().size(), 1u);
    EXPECT_EQ(keychain->items()[0].attributes.account, "byok.gemini");
    EXPECT_TRUE(log.messages().empty());

    // A status other than "not found" is a real failure and is logged with its number, -25291.
    keychain->failNext(KeychainOperation::deleteItems, KeychainStatus::notAvailable);
    BYOKKeychainService::deleteKey(BYOKProvider::gemini);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"deleteKey error for byok.gemini: -25291"});
}

TEST_F(BYOKKeychainServiceTest, TheLocalPolicyKeepsItemsOnThisDeviceInTheDefaultGroup)
{
    // The last two arguments replace the default service name and policy. Both must be passed
    // again on each read, since together they decide where an item is looked for.
    BYOKKeychainService::setKey("gsk_ci", BYOKProvider::groq, "com.tarnwell.byok.test", BYOKKeychainPolicy::ci);
    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].attributes.accessGroup, platform::Keychain::applicationAccessGroup);
    EXPECT_EQ(items[0].attributes.accessible, KeychainAccessible::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq, "com.tarnwell.byok.test", BYOKKeychainPolicy::ci),
              "gsk_ci");
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), std::nullopt) << "another service and policy";

    BYOKKeychainService::setKey("AIza_ci", BYOKProvider::gemini, "com.tarnwell.byok.test", BYOKKeychainPolicy::ci);
    BYOKKeychainService::setKey("gsk_prod", BYOKProvider::groq);
    // Three items exist at this point. The two under the test service go, for both providers,
    // while the one under the default service stays.
    BYOKKeychainService::_testDeleteAll("com.tarnwell.byok.test", BYOKKeychainPolicy::ci);
    ASSERT_EQ(keychain->items().size(), 1u);
    EXPECT_EQ(keychain->items()[0].data, "gsk_prod");
}

TEST_F(BYOKKeychainServiceTest, BytesThatAreNotTextReadAsNoKey)
{
    // The byte 0xFF cannot occur in UTF-8. The item sits in the shared group and is found, so it
    // is the decoding that yields no key.
    addItem("byok.groq", "\xff\xfe", std::string(sharedKeychainAccessGroup), true);
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), std::nullopt);
}

} // namespace
} // namespace tarnwell
