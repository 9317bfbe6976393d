/*
 * Checks the run that deletes an account: the order of its steps, where a failure stops it and
 * what the user is told. The coordinator takes its steps as callables, so most of the fixture's
 * steps merely record their names and fail on request, while some tests put in the real client or
 * call the coordinator's own steps. Upload is switched off first, then the server account goes,
 * then the local data, and the device identity last, so that a run stopped midway can be repeated
 * under the same identity. The preference steps find that identity through the routing, which the
 * fixture installs.
 */
#include "TarnwellCore/Commercial/AccountDeletionCoordinator.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TarnwellCore/Commercial/AccountDeletionCopy.hpp"
#include "TarnwellCore/Commercial/AccountDeletionError.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

using platform::HttpTestServer;
using Response = HttpTestServer::Response;
using sync_test::await;

// The identity the fixture's routing carries. Upload preferences are stored per identity, so the
// tests must read them under the same one that the coordinator acts for.
constexpr const char* kIdentity = "DE1E7E00-0000-4000-8000-000000000001";

// Picks the one step of a run that is to fail. A failed `sever` is the only one the run passes
// over; each of the others ends in an AccountDeletionError.
enum class Failing { none, server, sever, audioAside, database, copies, keychain };

// Eight steps that record their order; the default preference step runs for real.
class AccountDeletionTest : public ::testing::Test {
protected:
    // Each callable notes its name before it can fail, so `calls` also lists a step that was
    // entered and then threw. `failing` is captured by value because the callables outlive this
    // function, while `this` has to stay alive until the run has ended.
    AccountDeletionCoordinator::Steps steps(Failing failing)
    {
        AccountDeletionCoordinator::Steps steps;
        // Wraps the real step and hands its undo on. The run calls the undo only when the server
        // refuses the deletion, and the wrapper records that call before it puts the preference
        // back.
        steps.stopHistorySync = [this] {
            calls.push_back("stopHistorySync");
            auto restore = AccountDeletionCoordinator::stopHistorySync();
            return [this, restore] {
                calls.push_back("restore");
                restore();
            };
        };
        steps.deleteServerAccount = [this, failing]() -> platform::Task<AccountDeletionResult> {
            calls.push_back("deleteServerAccount");
            if (failing == Failing::server) {
                // The 409 is an ordinary client error here; the coordinator wraps it as
                // serverDeleteFailed, which is the kind the caller sees.
                throw APIError::httpError(409, "busy");
            }
            co_return AccountDeletionResult{.deletedRowCount = 12, .alreadyDeleted = false};
        };
        steps.severLinkState = [this, failing]() -> platform::Task<void> {
            calls.push_back("severLinkState");
            if (failing == Failing::sever) {
                throw std::runtime_error("keychain gone");
            }
            // Nothing is awaited in this step; it is co_return that makes the lambda a coroutine,
            // so that it need not build a Task itself.
            co_return;
        };
        // On success the step returns the callable that puts the recordings back, and the run uses
        // it if the database wipe fails. When the step itself throws there is no undo to call, so
        // that row's list ends with this step. Once the database is wiped the recordings are not
        // put back, even if a later step fails.
        steps.setLocalAudioAside = [this, failing] {
            calls.push_back("setLocalAudioAside");
            if (failing == Failing::audioAside) {
                throw std::runtime_error("cannot rename");
            }
            return std::function<void()>([this] { calls.push_back("putAudioBack"); });
        };
        steps.wipeLocalDatabase = [this, failing] {
            calls.push_back("wipeLocalDatabase");
            if (failing == Failing::database) {
                throw std::runtime_error("disk I/O error");
            }
        };
        steps.wipeLocalAudioAndCaches = [this, failing] {
            calls.push_back("wipeLocalAudioAndCaches");
            if (failing == Failing::copies) {
                throw std::runtime_error("backups busy");
            }
        };
        steps.clearCommercialDefaults = [this] { calls.push_back("clearCommercialDefaults"); };
        // Unlike the other steps this one reports its failure by returning false, which the
        // coordinator turns into keychainDeleteFailed.
        steps.deleteKeychainUUID = [this, failing] {
            calls.push_back("deleteKeychainUUID");
            return failing != Failing::keychain;
        };
        return steps;
    }

    // Declared before `env`, which takes its path. Members are built in this order and destroyed
    // in reverse, so the directory outlives the override that points to it, and the routing is set
    // up with the redirected configuration in place.
    platform::TemporaryDirectory config;
    platform::Env::Override env{{"XDG_CONFIG_HOME", config.path().string()}};
    sync_test::RoutingGuard routing{sync_test::routingFor(kIdentity)};
    platform::LogCapture log;
    // Filled by the steps in the order they run. One fixture object serves a whole table of cases,
    // so it has to be cleared before each.
    std::vector<std::string> calls;
};

TEST_F(AccountDeletionTest, StepsRunInOrderAndStopWhereTheyMust)
{
    // The full sequence. It is also what two failing rows expect: severing is passed over, and the
    // keychain step comes last, so nothing is left to skip when it fails.
    const std::vector<std::string> all = {"stopHistorySync",         "deleteServerAccount",
                                          "severLinkState",          "setLocalAudioAside",
                                          "wipeLocalDatabase",       "wipeLocalAudioAndCaches",
                                          "clearCommercialDefaults", "deleteKeychainUUID"};
    // `calls` is compared as a whole, so a row also states what must not run: after a server
    // failure no local step appears. Upload is allowed again in that row alone, because in the
    // later failures the account is already gone from the server and uploading would go against
    // the deletion.
    const struct {
        Failing failing;
        std::vector<std::string> calls;
        std::optional<AccountDeletionError::Case> error;
        bool uploadEnabledAfter;
        std::string logged;
        const char* reason;
    } cases[] = {
        {Failing::none, all, std::nullopt, false, "[AccountDeletion] complete — identity removed from this device",
         "every step succeeds"},
        {Failing::server,
         {"stopHistorySync", "deleteServerAccount", "restore"},
         AccountDeletionError::Case::serverDeleteFailed,
         true,
         "[AccountDeletion] server DELETE failed — aborting, nothing wiped locally, history-sync preference restored: ",
         "nothing local is touched and upload is allowed again"},
        {Failing::sever, all, std::nullopt, false,
         "[AccountDeletion] link/beacon cleanup failed (non-fatal, continuing): keychain gone",
         "the link cleanup is passed over"},
        {Failing::audioAside,
         {"stopHistorySync", "deleteServerAccount", "severLinkState", "setLocalAudioAside"},
         AccountDeletionError::Case::localDatabaseWipeFailed,
         false,
         "[AccountDeletion] local DB wipe failed — Keychain UUID left intact for retry: cannot rename",
         "recordings that cannot be set aside keep their records: nothing is deleted"},
        {Failing::database,
         {"stopHistorySync", "deleteServerAccount", "severLinkState", "setLocalAudioAside", "wipeLocalDatabase",
          "putAudioBack"},
         AccountDeletionError::Case::localDatabaseWipeFailed,
         false,
         "[AccountDeletion] local DB wipe failed — Keychain UUID left intact for retry: disk I/O error",
         "the recordings go back, the identity stays for a retry and upload stays off"},
        {Failing::copies,
         {"stopHistorySync", "deleteServerAccount", "severLinkState", "setLocalAudioAside", "wipeLocalDatabase",
          "wipeLocalAudioAndCaches"},
         AccountDeletionError::Case::localCopiesRemovalFailed,
         false,
         "[AccountDeletion] local copies of the history left — Keychain UUID left intact for retry: backups busy",
         "a copy of the history left is said, and the identity stays for a retry"},
        {Failing::keychain, all, AccountDeletionError::Case::keychainDeleteFailed, false,
         "[AccountDeletion] Keychain UUID delete FAILED — next launch would re-register the same identity",
         "everything else is done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        calls.clear();
        log.clear();
        // Switches upload on again for each case, since the one before may have left it off. The
        // stamp 1234 lets the check below tell a restored preference from one written anew with
        // the current time.
        SyncPreferenceStore::setEnabled(true, 1234, kIdentity);
        std::optional<AccountDeletionError::Case> error;
        try {
            // The server step's result has to come through unchanged. A run that throws skips this
            // comparison and leaves its kind in `error`, while a run that returns leaves `error`
            // empty, so the comparison after the handler settles both outcomes.
            const auto result = await(AccountDeletionCoordinator::run(steps(c.failing)));
            EXPECT_EQ(result, (AccountDeletionResult{.deletedRowCount = 12, .alreadyDeleted = false}));
        } catch (const AccountDeletionError& thrown) {
            error = thrown.kind();
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(SyncPreferenceStore::isEnabled(kIdentity), c.uploadEnabledAfter);
        if (c.uploadEnabledAfter) {
            EXPECT_EQ(SyncPreferenceStore::updatedAt(kIdentity), 1234) << "restored with its time stamp";
        }
        // Prints the captured messages on failure, because a missing log line alone would not show
        // what was logged in its place.
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
    }
}

TEST_F(AccountDeletionTest, TheServerStepOverTheRealClientAndItsPlainReasons)
{
    HttpTestServer server;
    const auto client = std::make_shared<APIClient>(server.baseURL(), "t");
    // Sets the answer for the endpoint and then replaces the server step alone, so the status
    // passes through the real client and the coordinator while the local steps go on recording.
    // The step holds the client by value and so keeps it alive during the run.
    const auto runWithServerAnswer = [&](Response response) {
        server.route("DELETE", "/v1/identity/account", std::move(response));
        auto deletion = steps(Failing::none);
        deletion.deleteServerAccount = [client] { return client->deleteAccount(); };
        return await(AccountDeletionCoordinator::run(std::move(deletion)));
    };
    // The 404 brings no row count, so the result keeps a count of 0, which is also what the log
    // line shows.
    EXPECT_EQ(runWithServerAnswer(Response{.status = 404}), (AccountDeletionResult{.alreadyDeleted = true}))
        << "an account already gone is a success, passed on unchanged";
    EXPECT_TRUE(log.contains("[AccountDeletion] server DELETE ok — rows=0 alreadyDeleted=true"));

    // Status and body choose the text together. A 403 means an operator account only if the body
    // carries the marker; a bare 403 gets the same text as a 500, while a 409 needs no body to be
    // read as a report in progress. Each text also says that nothing on this device was deleted,
    // which holds because the run stops before its local steps.
    const struct {
        int status;
        std::string body;
        std::string userText;
        const char* reason;
    } cases[] = {
        {403, R"({"error":"operator_account_not_deletable"})",
         "This account can't be deleted from the app. Contact support@kestrane.app. Nothing was deleted on this "
         "device.",
         "an operator account"},
        {403, "forbidden",
         "Couldn't reach the server. Check your connection and try again. Nothing was deleted on "
         "this device.",
         "a 403 without the marker"},
        {409, "", "A weekly report is being generated. Try again in a few minutes. Nothing was deleted on this device.",
         "a report in progress"},
        {500, "", "Couldn't reach the server. Check your connection and try again. Nothing was deleted on this device.",
         "any other status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            runWithServerAnswer(Response{.status = c.status, .body = c.body});
            ADD_FAILURE() << "expected serverDeleteFailed";
        } catch (const AccountDeletionError& error) {
            EXPECT_EQ(error.kind(), AccountDeletionError::Case::serverDeleteFailed);
            EXPECT_EQ(error.userFacingMessage(), c.userText);
            // rfind from position 0 can match only at the very start, so this checks a prefix and
            // leaves the rest of what() open. That text is the longer, technical one and differs
            // from the user's text.
            EXPECT_EQ(
                std::string(error.what())
                    .rfind("Could not delete your account on the server. Nothing was deleted on this device. ", 0),
                0u);
        }
    }
}

TEST_F(AccountDeletionTest, TextsOfTheLaterFailures)
{
    // The text of the wrapped exception, here `full`, goes into the message after the colon. For
    // this kind what() and the user's text are the same, unlike after a server failure.
    const auto wipe =
        AccountDeletionError::localDatabaseWipeFailed(std::make_exception_ptr(std::runtime_error("full")));
    const std::string wipeText = "Your server account was deleted, but clearing the local database failed: full. Audio "
                                 "and settings on this device were not cleared. Please retry.";
    EXPECT_EQ(wipe.what(), wipeText);
    EXPECT_EQ(wipe.userFacingMessage(), wipeText);
    const auto copies =
        AccountDeletionError::localCopiesRemovalFailed(std::make_exception_ptr(std::runtime_error("busy")));
    EXPECT_EQ(copies.userFacingMessage(), "Your server account and local history were deleted, but a copy of the "
                                          "history on this device could not be removed: busy. Please retry.");
    // The keychain step only answers false, so there is no exception to wrap and the message names
    // no cause.
    const auto keychain = AccountDeletionError::keychainDeleteFailed();
    EXPECT_EQ(keychain.userFacingMessage(),
              "Your account and local data were deleted, but the device identity could not be removed from the "
              "Keychain. Reinstall the app to finish clearing it.");
}

TEST_F(AccountDeletionTest, ClearingDefaultsEmptiesTheSuiteButKeepsUploadOffForTheIdentity)
{
    // Upload is switched on for two identities so that the checks can tell what goes with the
    // suite from what is kept for the routed identity.
    SyncPreferenceStore::setEnabled(true, 5, kIdentity);
    SyncPreferenceStore::setEnabled(true, 5, "OTHER");
    platform::UserDefaults::suite("com.kestrane.commercial")->set("byok.groq.enabled", true);
    auto& standard = platform::UserDefaults::standard();
    standard.set(AccountDeletionCoordinator::historyPullDoneKey, true);
    standard.set("unrelated", true);

    // The entry of the other identity goes with the suite, while the routed one ends with upload
    // off and a time stamp above 0. From the standard defaults the history-pull mark is removed,
    // and the unrelated key must survive, because that store is shared with other settings.
    AccountDeletionCoordinator::clearCommercialDefaults(standard);
    const auto suite = platform::UserDefaults::suite("com.kestrane.commercial");
    EXPECT_FALSE(suite->contains("byok.groq.enabled"));
    EXPECT_FALSE(suite->contains("sync.history.enabled.OTHER"));
    EXPECT_FALSE(SyncPreferenceStore::isEnabled(kIdentity));
    EXPECT_GT(SyncPreferenceStore::updatedAt(kIdentity), 0);
    EXPECT_FALSE(standard.contains("commercialHistoryPullDone"));
    EXPECT_TRUE(standard.contains("unrelated"));
}

TEST_F(AccountDeletionTest, WithoutRoutingNoPreferenceIsTouched)
{
    // Without a routing there is no identity to act for. stopHistorySync then changes nothing, and
    // the undo it returns must still be callable.
    AIProxyRouting::setConfig(std::nullopt);
    SyncPreferenceStore::setEnabled(true, 5, kIdentity);
    const auto restore = AccountDeletionCoordinator::stopHistorySync();
    EXPECT_TRUE(SyncPreferenceStore::isEnabled(kIdentity));
    restore();
    // With no identity known, no entry that keeps upload off is written after the suite is
    // emptied, so the key is gone altogether.
    AccountDeletionCoordinator::clearCommercialDefaults(platform::UserDefaults::standard());
    EXPECT_FALSE(platform::UserDefaults::suite("com.kestrane.commercial")
                     ->contains("sync.history.enabled." + std::string(kIdentity)));
}

TEST_F(AccountDeletionTest, SeveringForgetsTheBeaconAndItsToken)
{
    const auto keychain = std::make_shared<platform::InMemoryKeychain>();
    const platform::Keychain::Override installed(keychain);
    // Both the beacon and the last redeemed token are stored first, so the empty reads after the
    // step show a removal and not an empty start.
    ASSERT_TRUE(LinkBeaconKeychainService::write(LinkBeacon{.token = "tok"}));
    LinkBeaconKeychainService::setLastRedeemedToken("tok");
    await(AccountDeletionCoordinator::severLinkState());
    EXPECT_EQ(LinkBeaconKeychainService::read(), std::nullopt);
    EXPECT_EQ(LinkBeaconKeychainService::lastRedeemedToken(), std::nullopt);
}

// The input is trimmed and uppercased and must then equal the word as a whole. A lowercase word
// with a space before it and a line break after it passes, while a space inside the word is kept
// and fails, as does a longer word that merely begins with it.
TEST(AccountDeletionCopy, TypedConfirmation)
{
    const struct {
        const char* typed;
        bool valid;
        const char* reason;
    } cases[] = {
        {" delete\n", true, "trimmed and uppercased"},
        {"DELETE", true, "as shown"},
        {"DELETED", false, "a longer word"},
        {"DEL ETE", false, "a space inside"},
        {"", false, "nothing typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(AccountDeletionCopy::isTypedConfirmationValid(c.typed), c.valid);
    }
    EXPECT_EQ(AccountDeletionCopy::confirmationMessage(),
              "This deletes the Kestrane account used by this device and everything stored for it on the server — "
              "dictation history, dictionary, and weekly reports.\n\nLocal dictation history and audio on this device "
              "are erased too. This cannot be undone.");
}

} // namespace
} // namespace tarnwell
