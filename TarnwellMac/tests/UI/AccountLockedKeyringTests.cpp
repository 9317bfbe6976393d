/*
 * Runs the account screen's model against a real Secret Service keychain whose default collection
 * is locked after an identity and two provider keys were written to it. Setup fills the store
 * while it is open and locks it last. The tests then work on the locked store, unlock it through
 * the same shared session and check that the stored values come back. The session is shared beyond
 * a single test, so teardown unlocks it again.
 */
#include "AccountFixture.hpp"

#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// The Account screen over the test's own gnome-keyring, which the user has locked.
class AccountLockedKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = &platform::testing::SecretServiceSession::shared();
        if (session->unavailable()) {
            GTEST_SKIP() << "no Secret Service for this test: " << *session->unavailable();
        }
        auto opened =
            platform::SecretServiceKeychain::open({.clock = platform::SystemClock::shared(), .callTimeout = 5s});
        ASSERT_TRUE(opened.keychain) << opened.failure;
        // The override has to be in force before the calls below, which take no store argument and
        // would otherwise go to another keychain.
        keyring.emplace(opened.keychain);
        // The shared session may still hold an identity from an earlier test, so it is removed
        // before a new one is made and remembered.
        ASSERT_TRUE(KeychainManager::deleteCommercialUUID());
        account = KeychainManager::commercialIdentity();
        ASSERT_TRUE(account.stored);
        BYOKKeychainService::setKey("gsk_live_groq_key_123", BYOKProvider::groq);
        BYOKKeychainService::setKey("AIzaLiveGeminiKey456", BYOKProvider::gemini);
        BYOKActivationState::activate();
        db = f.openDatabase(2);
        ASSERT_TRUE(session->lockDefaultCollection());
    }
    void TearDown() override
    {
        // GoogleTest runs the teardown after a skipped setup too, so an unavailable session must
        // be left alone here.
        if (session != nullptr && !session->unavailable()) {
            session->unlockDefaultCollection();
        }
    }

    AccountFixture f;
    platform::testing::SecretServiceSession* session = nullptr;
    std::optional<platform::Keychain::Override> keyring;
    DeviceIdentity account;
    std::shared_ptr<DatabaseManager> db;
};

TEST_F(AccountLockedKeyringTest, OpeningKeepsOwnKeysInForceAndShowsTheRowsLocked)
{
    f.appear();

    EXPECT_TRUE(f.model->byokEnabled.get());
    EXPECT_TRUE(BYOKActivationState::isActive()) << "hidden keys are not missing keys";
    EXPECT_FALSE(AIProxyRouting::config().has_value()) << "the routing in force is left as it was";
    EXPECT_TRUE(f.model->groqKeyLocked.get());
    EXPECT_TRUE(f.model->geminiKeyLocked.get());
    EXPECT_EQ(f.model->makeKeyRow(BYOKProvider::groq)->placeholder(), KeyEntryRowModel::lockedHint);
    EXPECT_TRUE(f.servers.accountCalls().empty());

    // The same model is opened a second time, so the locked marks have to be cleared by the new
    // load.
    ASSERT_TRUE(session->unlockDefaultCollection());
    f.appear();
    EXPECT_FALSE(f.model->groqKeyLocked.get());
    EXPECT_EQ(f.model->groqKeyField.get(), "gsk_live_groq_key_123");
    EXPECT_EQ(f.model->makeKeyRow(BYOKProvider::groq)->placeholder(), "gsk_…");
}

TEST_F(AccountLockedKeyringTest, AccountActionsRefuseAndChangeNothingUntilTheKeyringIsUnlocked)
{
    const std::string refusal(AccountViewModel::identityUnavailableText);
    struct Row {
        const char* why;
        std::function<platform::Task<void>(AccountViewModel&)> operation;
        // Tells which property carries the refusal: the alert for the account deletion, the status
        // line for the other two.
        bool alert;
    };
    const Row rows[] = {
        {"delete from server only", [](AccountViewModel& model) { return model.deleteFromServerOnly(); }, false},
        {"delete everything", [](AccountViewModel& model) { return model.deleteEverything(); }, false},
        {"delete account", [](AccountViewModel& model) { return model.deleteAccount(); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        f.run(row.operation(*f.model));
        EXPECT_EQ(row.alert ? f.model->deleteAccountAlertMessage.get() : f.model->deleteStatusMessage.get(), refusal);
        EXPECT_FALSE(f.model->accountDeleted.get());
        f.model->dismissAccountAlert();
    }
    f.model->syncEnabled = false;
    f.settle();
    EXPECT_TRUE(f.model->syncEnabled.get()) << "the switch goes back";
    EXPECT_EQ(f.model->deleteStatusMessage.get(), refusal);

    // Checked while still locked, because the deletion below does reach the service.
    EXPECT_TRUE(f.servers.accountCalls().empty()) << "nothing reached the service";
    EXPECT_EQ(db->count(), 2);
    EXPECT_EQ(f.audioFiles(), 2u);
    ASSERT_TRUE(session->unlockDefaultCollection());
    EXPECT_EQ(KeychainManager::commercialIdentity(), account) << "the stored identity is untouched";

    // The operation refused above now goes through, so the lock alone was the reason. The exact
    // list also shows that no earlier attempt arrived late.
    f.run(f.model->deleteFromServerOnly());
    ASSERT_EQ(f.servers.accountCalls(), std::vector<std::string>{"DELETE /v1/sync/history"});
    EXPECT_EQ(f.servers.service.requests().back().headers.value("Authorization"), "Bearer " + account.uuid);
}

} // namespace
} // namespace tarnwell::test
