/*
 * Checks how a link beacon is written to, read from and deleted from the keychain, and how the
 * last redeemed token is remembered. Each test gets a new in-memory keychain, which the service's
 * calls reach through the installed override, and a config folder of its own. Tests either go
 * through the service and look at the raw item, or plant a raw item and look at what the service
 * makes of it. Read and delete failures show up as log lines, so the captured log is asserted next
 * to the results.
 */
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "Platform/Security/Keychain.hpp"
#include "TarnwellCore/Commercial/SharedKeychainGroup.hpp"

namespace tarnwell {
namespace {

namespace Beacons = LinkBeaconKeychainService;

class LinkBeaconKeychainServiceTest : public ::testing::Test {
protected:
    // Bypasses the service's own encoding, so a test can plant JSON that write would not produce.
    // Service and account have to match what the service looks up, or a read would find no item
    // and never reach the decoding.
    void storeRaw(const std::string& json)
    {
        keychain->add(platform::KeychainItem{.attributes = {.service = "com.kestrane",
                                                            .account = "com.kestrane.link.beacon",
                                                            .accessGroup = std::string(sharedKeychainAccessGroup),
                                                            .synchronizable = true},
                                             .data = json});
    }

    // The test keeps its own pointer to inspect the raw items and to inject failures. It is
    // declared before the override that takes it, because members are initialised in declaration
    // order.
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::Override installed{keychain};
    platform::TemporaryDirectory config;
    platform::Env::Override env{{"XDG_CONFIG_HOME", config.path().string()}};
    platform::LogCapture log;
};

TEST_F(LinkBeaconKeychainServiceTest, WrittenBeaconIsASynchronisedItemInTheSharedGroup)
{
    const LinkBeacon beacon{.v = 1, .token = "tok-1", .ownerLabel = "iPhone", .issuedAt = "2026-12-01"};
    EXPECT_TRUE(Beacons::write(beacon));
    EXPECT_EQ(Beacons::read(), beacon);
    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.accessGroup, sharedKeychainAccessGroup);
    EXPECT_TRUE(items[0].attributes.synchronizable);
    EXPECT_EQ(items[0].attributes.accessible, platform::KeychainAccessible::afterFirstUnlock);
    // The exact text is compared, so the order of the fields counts as well as their values.
    EXPECT_EQ(items[0].data, R"({"v":1,"token":"tok-1","ownerLabel":"iPhone","issuedAt":"2026-12-01"})");

    // Only the token is set here. The unset fields are left out of the JSON, and nothing of the
    // first beacon's label or date survives the replacement.
    EXPECT_TRUE(Beacons::write(LinkBeacon{.token = "tok-2"}));
    EXPECT_EQ(Beacons::read(), LinkBeacon{.token = "tok-2"}) << "a write replaces the item";
    EXPECT_EQ(keychain->items().size(), 1u);
    EXPECT_EQ(keychain->items()[0].data, R"({"token":"tok-2"})");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LinkBeaconKeychainServiceTest, UnreadableBeaconsReadAsAbsent)
{
    EXPECT_EQ(Beacons::read(), std::nullopt);
    EXPECT_TRUE(log.messages().empty()) << "no item is not worth a line";

    // Well-formed JSON, but without a token. A beacon with only a token reads back in the test
    // above, so the token is the field that decoding insists on.
    storeRaw(R"({"ownerLabel":"iPhone"})");
    EXPECT_EQ(Beacons::read(), std::nullopt);
    EXPECT_TRUE(log.contains("beacon payload did not decode — treating as absent"));

    log.clear();
    // The item planted above is still there, so the absent result comes from the injected status.
    // The caller gets the same answer as for a missing item, and only the log line with its
    // numeric status tells the two apart.
    keychain->failNext(platform::KeychainOperation::copyMatching, platform::KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(Beacons::read(), std::nullopt);
    EXPECT_TRUE(log.contains("beacon read error: -25308"));
}

TEST_F(LinkBeaconKeychainServiceTest, DeleteRemovesTheItemFromAnyGroupAndIsQuietWithoutOne)
{
    Beacons::deleteBeacon();
    EXPECT_TRUE(log.messages().empty());

    storeRaw(R"({"token":"a"})");
    // This item names no access group and is not marked synchronizable, unlike the one from
    // storeRaw. Both must go in one call, so the delete cannot narrow its match to the shared
    // group.
    keychain->add(platform::KeychainItem{
        .attributes = {.service = "com.kestrane", .account = "com.kestrane.link.beacon"}, .data = R"({"token":"b"})"});
    Beacons::deleteBeacon();
    EXPECT_TRUE(keychain->items().empty());

    keychain->failNext(platform::KeychainOperation::deleteItems, platform::KeychainStatus::notAvailable);
    Beacons::deleteBeacon();
    EXPECT_TRUE(log.contains("beacon delete error: -25291"));
}

TEST_F(LinkBeaconKeychainServiceTest, EachTokenIsRedeemedOnce)
{
    const LinkBeacon beacon{.token = "tok-1"};
    EXPECT_TRUE(Beacons::isUnredeemed(beacon)) << "nothing remembered";
    // A single token is remembered and compared with the beacon's: with tok-1 stored, a beacon
    // carrying tok-1 counts as redeemed and one carrying tok-2 does not.
    Beacons::setLastRedeemedToken("tok-1");
    EXPECT_EQ(Beacons::lastRedeemedToken(), "tok-1");
    EXPECT_FALSE(Beacons::isUnredeemed(beacon));
    EXPECT_TRUE(Beacons::isUnredeemed(LinkBeacon{.token = "tok-2"}));
    Beacons::clearLastRedeemedToken();
    EXPECT_TRUE(Beacons::isUnredeemed(beacon)) << "forgotten: redeemed again at the next start";

    Beacons::setLastRedeemedToken("x", "");
    EXPECT_EQ(Beacons::lastRedeemedToken(""), std::nullopt) << "a suite that cannot be opened keeps nothing";
}

} // namespace
} // namespace tarnwell
