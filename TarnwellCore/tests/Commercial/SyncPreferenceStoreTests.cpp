#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

class SyncPreferenceStoreTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory config;
    platform::Env::Override env{{"XDG_CONFIG_HOME", config.path().string()}};
};

TEST_F(SyncPreferenceStoreTest, UnknownIdentityMayUpload)
{
    EXPECT_TRUE(SyncPreferenceStore::isEnabled("NEVER-SEEN"));
    EXPECT_EQ(SyncPreferenceStore::updatedAt("NEVER-SEEN"), 0);
}

TEST_F(SyncPreferenceStoreTest, PreferenceIsKeptPerIdentityAndPersisted)
{
    SyncPreferenceStore::setEnabled(false, 1'741'000'000'123, "U1");
    EXPECT_FALSE(SyncPreferenceStore::isEnabled("U1"));
    EXPECT_EQ(SyncPreferenceStore::updatedAt("U1"), 1'741'000'000'123);
    EXPECT_TRUE(SyncPreferenceStore::isEnabled("U2"));

    const platform::UserDefaults reread(config.path() / "kestrane", "com.kestrane.commercial");
    EXPECT_TRUE(reread.contains("sync.history.enabled.U1"));
    EXPECT_FALSE(reread.boolValue("sync.history.enabled.U1"));
    EXPECT_EQ(reread.integer("sync.history.enabled.U1.updatedAt"), 1'741'000'000'123);
}

TEST_F(SyncPreferenceStoreTest, UploadPermissionFollowsTheRoutedIdentity)
{
    SyncPreferenceStore::setEnabled(false, 5, "OFF");
    EXPECT_TRUE(SyncPreferenceStore::isHistoryUploadEnabled()) << "without routing any preference is moot";
    {
        const sync_test::RoutingGuard routing(sync_test::routingFor("OFF"));
        EXPECT_FALSE(SyncPreferenceStore::isHistoryUploadEnabled());
    }
    const sync_test::RoutingGuard routing(sync_test::routingFor("ON"));
    EXPECT_TRUE(SyncPreferenceStore::isHistoryUploadEnabled());
}

} // namespace
} // namespace tarnwell
