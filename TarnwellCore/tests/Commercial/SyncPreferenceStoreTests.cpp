/*
 * Checks the per-identity switch for uploading history: its default, how it is persisted, how
 * older keys are moved, and how the routed identity decides whether upload is allowed. The store
 * is called through static functions and keeps its values in user defaults below the config
 * folder, which the fixture redirects to a temporary one. Tests open the same defaults a second
 * time to see which keys are really there, or to plant keys in the older form.
 */
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Security/Sha256.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

class SyncPreferenceStoreTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory config;
    // Reads the path of config, so config has to be declared first. Destruction runs in reverse,
    // which ends the override before the folder object goes.
    platform::Env::Override env{{"XDG_CONFIG_HOME", config.path().string()}};
};

TEST_F(SyncPreferenceStoreTest, UnknownIdentityMayUpload)
{
    // An identity without a stored value counts as enabled, and an update time of 0 marks that no
    // choice was ever recorded.
    EXPECT_TRUE(SyncPreferenceStore::isEnabled("NEVER-SEEN"));
    EXPECT_EQ(SyncPreferenceStore::updatedAt("NEVER-SEEN"), 0);
}

TEST_F(SyncPreferenceStoreTest, PreferenceIsKeptPerIdentityAndPersisted)
{
    SyncPreferenceStore::setEnabled(false, 1'741'000'000'123, "U1");
    EXPECT_FALSE(SyncPreferenceStore::isEnabled("U1"));
    EXPECT_EQ(SyncPreferenceStore::updatedAt("U1"), 1'741'000'000'123);
    EXPECT_TRUE(SyncPreferenceStore::isEnabled("U2"));

    // The key holds a digest of the identity, never the identity (the service's bearer token).
    const std::string key = "sync.history.enabled." + platform::Sha256::hexDigest("U1").substr(0, 32);
    // Opened after the write, so this instance shows what was persisted. The contains check comes
    // first because a false value alone could also mean that the key is missing.
    const platform::UserDefaults reread(config.path() / "kestrane", "com.kestrane.commercial");
    EXPECT_TRUE(reread.contains(key));
    EXPECT_FALSE(reread.boolValue(key));
    EXPECT_EQ(reread.integer(key + ".updatedAt"), 1'741'000'000'123);
    EXPECT_FALSE(reread.contains("sync.history.enabled.U1"));
}

TEST_F(SyncPreferenceStoreTest, APreferenceKeptUnderTheIdentityItselfMovesOnceAndKeepsTheUsersChoice)
{
    {
        // Plants the older form, where the identity itself is part of the key. The block ends this
        // instance before the store is asked.
        platform::UserDefaults earlier(config.path() / "kestrane", "com.kestrane.commercial");
        earlier.set("sync.history.enabled.OLD-UUID", false);
        earlier.set("sync.history.enabled.OLD-UUID.updatedAt", std::int64_t{1'700'000'000'000});
        earlier.set("sync.history.enabled.OTHER", false);
    }
    // These two lookups are all that happens before the defaults are opened again, so reading is
    // what performs the move. Flag and update time both have to come across, or the choice would
    // lose its age.
    EXPECT_FALSE(SyncPreferenceStore::isEnabled("OLD-UUID")) << "the user's choice survives the move";
    EXPECT_EQ(SyncPreferenceStore::updatedAt("OLD-UUID"), 1'700'000'000'000);

    const platform::UserDefaults reread(config.path() / "kestrane", "com.kestrane.commercial");
    EXPECT_FALSE(reread.contains("sync.history.enabled.OLD-UUID")) << "no key names the identity any more";
    EXPECT_FALSE(reread.contains("sync.history.enabled.OLD-UUID.updatedAt"));
    EXPECT_TRUE(reread.contains("sync.history.enabled.OTHER")) << "other identities are left to their own use";

    // The moved value is now true while the replanted legacy key says false, so the lookup below
    // shows which of the two wins.
    SyncPreferenceStore::setEnabled(true, 1'800'000'000'000, "OLD-UUID");
    {
        platform::UserDefaults stale(config.path() / "kestrane", "com.kestrane.commercial");
        stale.set("sync.history.enabled.OLD-UUID", false);
    }
    EXPECT_TRUE(SyncPreferenceStore::isEnabled("OLD-UUID")) << "a stale legacy key never overrides the moved one";
}

TEST_F(SyncPreferenceStoreTest, UploadPermissionFollowsTheRoutedIdentity)
{
    SyncPreferenceStore::setEnabled(false, 5, "OFF");
    EXPECT_FALSE(SyncPreferenceStore::isHistoryUploadEnabled()) << "without routing there is no account to upload to";
    {
        // The guard applies its routing for the length of the block, so each case below brings its
        // own routing and does not build on the previous one.
        const sync_test::RoutingGuard routing(sync_test::routingFor(""));
        EXPECT_FALSE(SyncPreferenceStore::isHistoryUploadEnabled()) << "routing without the account's identity";
    }
    {
        const sync_test::RoutingGuard routing(sync_test::routingFor("OFF"));
        EXPECT_FALSE(SyncPreferenceStore::isHistoryUploadEnabled());
    }
    // Nothing was stored for this identity, so the permission comes from the default for unknown
    // identities. Upload thus needs both a routed identity and no recorded refusal.
    const sync_test::RoutingGuard routing(sync_test::routingFor("ON"));
    EXPECT_TRUE(SyncPreferenceStore::isHistoryUploadEnabled());
}

} // namespace
} // namespace tarnwell
