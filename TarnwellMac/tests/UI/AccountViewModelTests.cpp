/*
 * Drives the account screen's model through its observable properties and asynchronous operations,
 * with loopback servers, a replaceable keychain and a database with audio files behind it. The
 * tests check what the screen shows as well as what was stored and sent. A write to a switch or a
 * started operation takes effect once the fixture runs the executors, so checks of an intermediate
 * state sit between the write and the call that lets the work finish. Table tests build a new
 * fixture for each row, so every case starts with its own model and servers. Sent requests are
 * often compared as whole lists, which catches an extra request as well as a missing one.
 */
#include "AccountFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>

namespace tarnwell::test {
namespace {

using Result = BYOKValidationResult;

constexpr const char* groqKey = "gsk_live_groq_key_123";
constexpr const char* geminiKey = "AIzaLiveGeminiKey456";

// Writes the keys straight to the key service without a probe, so whatever the model shows of them
// afterwards must come from a load.
void storeBothKeys()
{
    BYOKKeychainService::setKey(groqKey, BYOKProvider::groq);
    BYOKKeychainService::setKey(geminiKey, BYOKProvider::gemini);
}

// Gives no value as long as no routing was configured. Tests use this to tell routing that was
// left alone from routing set to the proxy, which is what switching own keys off leaves behind.
std::optional<AIProxyMode> routingMode()
{
    const auto config = AIProxyRouting::config();
    return config ? std::optional(config->mode) : std::nullopt;
}

// Drops the record table over a second connection to the same file, so the open DatabaseManager
// keeps its connection and fails at its next use of the table. The row count can't be read after
// this, which is why tables that use it mark such rows with -1. A failed assertion in here ends
// this function but not the calling test.
void breakDatabase(const DatabaseManager& db)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.path().c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "DROP TABLE transcriptionRecord", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}

// ---- Loading and the change actions -------------------------------------------------------------

TEST(AccountViewModelTest, OpeningWithOwnKeysActiveKeepsThemOnBecauseTheSwitchActsAfterTheWholeLoad)
{
    AccountFixture f;
    storeBothKeys();
    // Sets the stored flag without going through the switch, as a previous run would have left it.
    // The load then finds both the flag and the keys.
    BYOKActivationState::activate();
    platform::LogCapture log;

    f.appear();

    EXPECT_EQ(f.model->groqKeyField.get(), groqKey);
    EXPECT_EQ(f.model->geminiKeyField.get(), geminiKey);
    EXPECT_EQ(f.model->groqStatus.get(), Result::valid()) << "a stored key counts as valid without a probe";
    EXPECT_EQ(f.model->geminiStatus.get(), Result::valid());
    EXPECT_TRUE(f.model->byokEnabled.get());
    EXPECT_TRUE(f.model->bothKeysValid());
    EXPECT_TRUE(BYOKActivationState::isActive()) << "acting at the switch's write would have seen no keys yet";
    EXPECT_EQ(routingMode(), AIProxyMode::byokDirect);
    EXPECT_EQ(AIProxyRouting::config()->bearerUUID, f.identity());
    EXPECT_TRUE(log.contains("[AccountView] BYOK toggle → ON | routing mode: byokDirect"));
    EXPECT_EQ(f.servers.accountCalls().size(), 0u) << "a stored preference of on sends nothing";
    EXPECT_EQ(f.model->statusRefreshMessage.get(), "Status updated");
    EXPECT_FALSE(f.model->isRefreshingStatus.get());
}

TEST(AccountViewModelTest, OwnKeysActiveWithAKeyGoneAreSwitchedOffOnOpening)
{
    AccountFixture f;
    // Only one of the two keys is stored while the flag says active, so the load meets a state
    // that the switch itself would refuse.
    BYOKKeychainService::setKey(groqKey, BYOKProvider::groq);
    BYOKActivationState::activate();
    platform::LogCapture log;

    f.appear();

    EXPECT_FALSE(f.model->byokEnabled.get());
    EXPECT_FALSE(BYOKActivationState::isActive());
    EXPECT_EQ(routingMode(), AIProxyMode::proxy);
    // One opening logs both lines: the load turns the switch on, the check for both keys refuses
    // it, and the switch going back off configures the proxy. That is why the routing has a value
    // here, unlike in the test where nothing was stored.
    EXPECT_TRUE(log.contains("[AccountView] BYOK toggle refused"));
    EXPECT_TRUE(log.contains("[AccountView] BYOK toggle → OFF | routing mode: proxy"));
    EXPECT_EQ(f.model->geminiKeyField.get(), "") << "a missing key leaves its row as it was";
    EXPECT_FALSE(f.model->geminiStatus.get());
}

TEST(AccountViewModelTest, NothingStoredOpensWithoutAnyChangeActionAndEmptyRows)
{
    AccountFixture f;
    f.appear();
    EXPECT_FALSE(f.model->byokEnabled.get());
    EXPECT_TRUE(f.model->syncEnabled.get());
    EXPECT_FALSE(f.model->groqStatus.get());
    EXPECT_FALSE(f.model->bothKeysValid()) << "the direct-routing switch stays disabled";
    EXPECT_FALSE(routingMode()) << "the switch was not touched, so routing was not configured";
    EXPECT_EQ(f.servers.accountCalls().size(), 0u);

    // A write that ends where it began before the action runs is no change either.
    f.model->syncEnabled = false;
    // The change action runs on the executor, after both writes, and finds the switch on as it was
    // before. Settling between the two writes would send two requests.
    f.model->syncEnabled = true;
    f.settle();
    EXPECT_EQ(f.servers.accountCalls().size(), 0u);
}

TEST(AccountViewModelTest, EachOpeningEndsWithStatusUpdatedAndABeaconRedemptionReloads)
{
    AccountFixture f;
    f.appear();
    EXPECT_EQ(f.model->statusRefreshMessage.get(), "Status updated");
    f.model->disappear();
    // Cleared by hand, so the text checked after the second opening can't be left over from the
    // first.
    f.model->statusRefreshMessage = std::nullopt;
    f.appear();
    EXPECT_EQ(f.model->statusRefreshMessage.get(), "Status updated");

    // The beacon brought the keys of the linked phone.
    storeBothKeys();
    // No further opening follows, so the notification alone has to trigger the load. It comes
    // after a close and a reopening, which also shows that the model listens again once reopened.
    f.center.post(std::string(AppNotifications::identityStatusDidRefresh));
    f.settle();
    EXPECT_EQ(f.model->groqKeyField.get(), groqKey);
    EXPECT_EQ(f.model->geminiStatus.get(), Result::valid());
}

TEST(AccountViewModelTest, ARefreshWhileOneRunsDoesNothing)
{
    AccountFixture f;
    // The flag is raised by hand and no refresh is really running. The keys are stored afterwards
    // so that a load, if one happened, would show in the empty field.
    f.model->isRefreshingStatus = true;
    storeBothKeys();
    f.run(f.model->refreshStatus());
    EXPECT_FALSE(f.model->statusRefreshMessage.get());
    EXPECT_EQ(f.model->groqKeyField.get(), "") << "nothing was loaded";
}

// A screen closed before the executor's turn drops its model with the refreshes still queued.
TEST(AccountViewModelTest, RefreshesQueuedWhenTheModelIsDroppedDoNothing)
{
    AccountFixture f;
    f.model->appear();
    f.model->start(f.model->refreshStatus());
    // Gives up the fixture's model before the executor has had its turn. There is nothing to
    // assert afterwards: the queued work just has to run out without using the model that is gone.
    f.model.reset();
    f.main.runUntilIdle();
}

// The fixture's keychain, counting the calls it answers.
class CountingKeychain final : public platform::Keychain {
public:
    // Shares the wrapped keychain with the fixture, so items stored before the wrapper was
    // installed are still found through it.
    explicit CountingKeychain(std::shared_ptr<platform::Keychain> inner) : inner_(std::move(inner)) {}

    int calls() const { return calls_; }
    void resetCalls() { calls_ = 0; }

    platform::KeychainStatus add(const platform::KeychainItem& item) override
    {
        // Counted before forwarding, as in the other three operations, so a call that fails counts
        // as well.
        ++calls_;
        return inner_->add(item);
    }
    platform::KeychainResult copyMatching(const platform::KeychainQuery& query) override
    {
        ++calls_;
        return inner_->copyMatching(query);
    }
    platform::KeychainStatus update(const platform::KeychainQuery& query,
                                    const platform::KeychainUpdate& changes) override
    {
        ++calls_;
        return inner_->update(query, changes);
    }
    platform::KeychainStatus deleteItems(const platform::KeychainQuery& query) override
    {
        ++calls_;
        return inner_->deleteItems(query);
    }

private:
    std::shared_ptr<platform::Keychain> inner_;
    std::atomic<int> calls_{0};
};

// A slow keyring (a busy daemon answers only at its call time-out) never freezes the window: the
// screen asks it on the pool, shows what it knew meanwhile, and updates once the read ends; the
// switches and the account actions read it there too.
TEST(AccountViewModelTest, TheKeychainIsReadOnThePoolAndTheScreenUpdatesWhenTheReadEnds)
{
    AccountFixture f;
    storeBothKeys();
    // A stored off differs from the on that the switch shows before loading, which makes the end
    // of the load visible and causes one request to the service.
    SyncPreferenceStore::setEnabled(false, 42, f.identity());
    const auto counting = std::make_shared<CountingKeychain>(f.keychain);
    // Installed after the setup writes and kept in force to the end of the test. Reads by the test
    // itself also pass through the counter, but every step starts it again from zero.
    const platform::Keychain::Override countingOverride{counting};
    // One step, with the pool held back as a slow keyring holds it: the main executor asks the
    // keychain nothing and the screen keeps what it showed; then the read ends. A step may first
    // wait for a loopback answer, which comes to the main executor.
    const auto step = [&](const char* why, const std::function<void()>& start, const std::function<void()>& meanwhile) {
        SCOPED_TRACE(why);
        counting->resetCalls();
        start();
        // Only the main executor runs here. The second condition ends the wait when the main
        // executor does ask the keychain, and the two checks below then tell that failure from the
        // expected case of work waiting on the pool.
        f.main.runUntil([&] { return f.pool.pending() > 0 || counting->calls() > 0; });
        EXPECT_EQ(counting->calls(), 0) << "the main executor asked the keychain";
        EXPECT_GT(f.pool.pending(), 0u) << "no read waits on the pool";
        meanwhile();
        // Lets the pool go on, so the read held back until now takes place and its result reaches
        // the screen.
        f.settle();
        // Without this check a step that never read the keychain at all would pass the check for
        // zero calls above.
        EXPECT_GT(counting->calls(), 0);
    };

    step(
        "opening", [&] { f.model->appear(); },
        [&] {
            EXPECT_TRUE(f.model->isRefreshingStatus.get());
            EXPECT_EQ(f.model->groqKeyField.get(), "");
            // The stored preference is off, but the switch still shows its initial on because the
            // read has not ended.
            EXPECT_TRUE(f.model->syncEnabled.get());
        });
    EXPECT_EQ(f.model->groqKeyField.get(), groqKey);
    EXPECT_FALSE(f.model->syncEnabled.get());
    EXPECT_EQ(f.model->statusRefreshMessage.get(), "Status updated");

    // The opening sent the stored preference of off once.
    ASSERT_EQ(f.servers.preferencesSent(), std::vector<bool>{false});
    step(
        "the sync switch", [&] { f.model->syncEnabled = true; },
        [&] {
            EXPECT_TRUE(f.model->isTogglingSync.get());
            EXPECT_EQ(f.servers.preferencesSent().size(), 1u) << "nothing sent before the identity is read";
        });
    EXPECT_EQ(f.servers.preferencesSent(), (std::vector<bool>{false, true}));

    step(
        "the own keys switch", [&] { f.model->byokEnabled = true; },
        [&] { EXPECT_FALSE(routingMode()) << "routing waits for the identity"; });
    EXPECT_EQ(routingMode(), AIProxyMode::byokDirect);

    step(
        "a deletion", [&] { f.model->start(f.model->deleteFromServerOnly()); },
        [&] {
            EXPECT_TRUE(f.model->isDeletingServerOnly.get());
            // The two calls so far are the preference updates: off from the opening and on from
            // the sync switch. The own keys step added none.
            EXPECT_EQ(f.servers.accountCalls().size(), 2u) << "nothing deleted before the identity is read";
        });
    EXPECT_EQ(f.servers.accountCalls().back(), "DELETE /v1/sync/history");

    step(
        "storing a validated key",
        [&] {
            f.model->groqKeyField = "gsk_replacement";
            // The probe goes to the vendor first and needs no keychain. The step therefore waits
            // for its loopback answer before the storing of the key reaches the pool.
            f.model->start(f.model->validateGroq());
        },
        [&] { EXPECT_EQ(f.model->groqStatus.get(), Result::valid()) << "the probe's answer shows meanwhile"; });
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), "gsk_replacement");

    const auto links = f.model->makeDeviceLinkModel();
    step(
        "the linked devices", [&] { f.model->start(links->refresh()); },
        [&] {
            EXPECT_TRUE(links->isLoadingStatus.get());
            EXPECT_FALSE(links->status.get()) << "nothing asked before the identity is read";
        });
    // Loading covers the request to the service as well as the identity read, so the flag is
    // awaited before the devices are looked at.
    f.until([&] { return !links->isLoadingStatus.get(); });
    ASSERT_TRUE(links->status.get());
    EXPECT_EQ(links->status.get()->devices.size(), 1u);
}

// ---- History sync ---------------------------------------------------------------------------------

TEST(AccountViewModelTest, TurningSyncOffTellsTheServiceAndStoresItsAnswer)
{
    AccountFixture f;
    f.appear();
    bool workingShown = false;
    // The flag rises and falls again while the fixture settles, so a check afterwards would miss
    // it. The subscription records whether it was ever up together with the general working state,
    // and its handle is kept until the test ends.
    auto watch = f.model->isTogglingSync.subscribe([&](bool on) { workingShown |= on && f.model->isWorking(); });

    f.model->syncEnabled = false;
    f.settle();

    EXPECT_TRUE(workingShown);
    EXPECT_EQ(f.servers.preferencesSent(), std::vector<bool>{false});
    EXPECT_FALSE(SyncPreferenceStore::isEnabled(f.identity()));
    EXPECT_EQ(SyncPreferenceStore::updatedAt(f.identity()), 1'765'000'000'000);
    EXPECT_FALSE(f.model->syncEnabled.get());
    EXPECT_FALSE(f.model->isWorking());
    // A successful update leaves the status line empty; the failure test below expects text in the
    // same property.
    EXPECT_FALSE(f.model->deleteStatusMessage.get());
}

TEST(AccountViewModelTest, OpeningWithTheStoredPreferenceOffSendsOffOnce)
{
    AccountFixture f;
    SyncPreferenceStore::setEnabled(false, 5, f.identity());
    f.appear();
    // The switch starts on, so loading a stored off changes it and runs the same action as a
    // user's click. The exact list shows that storing the answer doesn't set off a second request.
    EXPECT_EQ(f.servers.preferencesSent(), std::vector<bool>{false});
    EXPECT_FALSE(f.model->syncEnabled.get());
    // The time was 5 before. An accepted update replaces it, whereas a refused one leaves the 5 in
    // place, as the failure test below checks.
    EXPECT_EQ(SyncPreferenceStore::updatedAt(f.identity()), 1'765'000'000'000);
}

TEST(AccountViewModelTest, AnAnswerOtherThanTheValueSentIsShownAndSentOnceMore)
{
    AccountFixture f;
    f.appear();
    // The service contradicts one update and agrees after that. Off is sent and on comes back, so
    // the switch moves to on; that change sends on, the answer matches and the exchange ends. The
    // requests are therefore off, then on.
    f.servers.contradictionsLeft = 1;
    f.model->syncEnabled = false;
    f.settle();
    EXPECT_EQ(f.servers.preferencesSent(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(f.model->syncEnabled.get());
    EXPECT_TRUE(SyncPreferenceStore::isEnabled(f.identity()));
}

TEST(AccountViewModelTest, AFailedSyncUpdateShowsThePreferenceInForceAndStoresNothing)
{
    struct Row {
        const char* why;
        bool stored;     // the local preference before
        bool switchedTo; // what the user (or the load) set the switch to
        // All the updates expected over the whole case, including the one that the load itself may
        // send.
        std::vector<bool> sent;
    };
    const Row rows[] = {
        {"the user turns sync off: the switch goes back on", true, false, {false}},
        {"the load of a stored off fails: the switch stays off, as uploads are", false, false, {false}},
        {"then turning it back on fails too: the switch goes back off", false, true, {false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        // Every preference update in the case gets this refusal, the one sent by the load
        // included.
        f.servers.preferenceAnswer = AccountServers::json(503, {{"error", "maintenance"}});
        SyncPreferenceStore::setEnabled(row.stored, 5, f.identity());
        f.appear();
        // In the first row the load leaves the switch on, so it is turned off here and one off is
        // sent. In the second the load has already moved it to off and sent that, so nothing is
        // left to do. In the third the load sends off and fails, then the switch is turned on
        // here, which gives off followed by on.
        if (f.model->syncEnabled.get() != row.switchedTo) {
            f.model->syncEnabled = row.switchedTo;
            f.settle();
        }

        EXPECT_EQ(f.servers.preferencesSent(), row.sent) << "one request per change, none for the restore";
        EXPECT_EQ(f.model->syncEnabled.get(), row.stored);
        EXPECT_EQ(SyncPreferenceStore::isEnabled(f.identity()), row.stored);
        // Still the 5 written above: a refused update must not make the local preference look
        // newer than it is.
        EXPECT_EQ(SyncPreferenceStore::updatedAt(f.identity()), 5);
        EXPECT_EQ(f.model->deleteStatusMessage.get(),
                  R"(Failed to update sync setting: HTTP 503: {"error":"maintenance"})");
        EXPECT_TRUE(f.model->deleteIsError.get());
        EXPECT_FALSE(f.model->isTogglingSync.get());
    }
}

// ---- Own keys and direct routing ------------------------------------------------------------------

TEST(AccountViewModelTest, ValidationShowsTheResultAndStoresTheTrimmedKeyUnlessRefused)
{
    struct Row {
        const char* why;
        int status;
        Result shown;
        // Whether the typed key replaces the earlier one in the keychain. Only the refusal keeps
        // the earlier key; a throttled or failing vendor has not said that the key is wrong.
        bool stored;
    };
    const Row rows[] = {
        {"accepted", 200, Result::valid(), true},
        {"refused: the earlier key stays", 401, Result::invalid(), false},
        {"rate limited keys are likely valid", 429, Result::throttled(), true},
        {"a vendor failure says nothing about the key", 503, Result::vendorError(503), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        // With an earlier key in place, a refusal that deleted the stored key could be told from
        // one that kept it.
        BYOKKeychainService::setKey("gsk_earlier", BYOKProvider::groq);
        f.servers.groqStatus = row.status;
        // White space on both sides separates the two expectations below: the stored key is
        // trimmed, the field is not.
        f.model->groqKeyField = "  gsk_typed \n";
        platform::LogCapture log;

        f.run(f.model->validateGroq());

        EXPECT_EQ(f.model->groqStatus.get(), row.shown);
        EXPECT_FALSE(f.model->isValidatingGroq.get());
        EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::groq), row.stored ? "gsk_typed" : "gsk_earlier");
        EXPECT_EQ(f.model->groqKeyField.get(), "  gsk_typed \n") << "the field keeps what was typed";
        EXPECT_FALSE(f.model->geminiStatus.get());
        // False in the accepted row too, because the other provider has no result yet.
        EXPECT_FALSE(f.model->bothKeysValid());
        EXPECT_FALSE(log.contains("gsk_typed")) << "no key in any log line";
        EXPECT_FALSE(routingMode()) << "validation never touches the routing";
    }
}

TEST(AccountViewModelTest, AProbeInFlightShowsOnlyTheSpinnerAndStoresTheKeyTakenAtItsStart)
{
    AccountFixture f;
    f.model->geminiStatus = Result::invalid();
    f.model->geminiKeyField = "AIza_first";
    // Holds back the vendor's answer until it is opened, so the state during the probe can be
    // checked for as long as needed.
    auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    f.servers.vendors.route(
        "POST", "/v1beta/openai/chat/completions",
        platform::HttpTestServer::Response{.status = 200, .headers = {{"Connection", "close"}}, .holdUntil = gate});
    f.model->start(f.model->validateGemini());
    f.main.runUntilIdle();
    // Returns once the probe has reached the server. The field may be changed after this point
    // without any doubt about which key was sent.
    f.servers.vendors.waitForRequests(1);

    EXPECT_TRUE(f.model->isValidatingGemini.get());
    EXPECT_FALSE(f.model->geminiStatus.get()) << "the spinner replaces the earlier result";
    // Differs from the key being probed. If the model read the field again when the answer came,
    // it would store a key that no vendor had accepted.
    f.model->geminiKeyField = "AIza_typed_meanwhile";
    gate->open();
    f.settle();

    EXPECT_EQ(f.model->geminiStatus.get(), Result::valid());
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::gemini), "AIza_first");
}

TEST(AccountViewModelTest, ABlankKeyIsNotProbed)
{
    AccountFixture f;
    f.model->groqKeyField = " \n\t";
    // An earlier result put in by hand. A probe clears the result when it starts, so finding it
    // unchanged shows that the blank key was turned away before that.
    f.model->groqStatus = Result::throttled();
    f.run(f.model->validateGroq());
    EXPECT_EQ(f.servers.vendors.requests().size(), 0u);
    EXPECT_EQ(f.model->groqStatus.get(), Result::throttled());
    EXPECT_FALSE(BYOKKeychainService::getKey(BYOKProvider::groq));
}

TEST(AccountViewModelTest, TheSwitchRoutesDirectlyWithBothKeysValidAndThroughTheProxyWhenOff)
{
    AccountFixture f;
    f.appear();
    f.model->groqKeyField = groqKey;
    f.model->geminiKeyField = geminiKey;
    // Capturing starts before the validations, so the checks for keys in the log at the end cover
    // them as well as both switch changes.
    platform::LogCapture log;
    f.run(f.model->validateGroq());
    f.run(f.model->validateGemini());
    // Stops the test here if a probe went wrong, since the switch would then be refused and the
    // routing checks would fail for a misleading reason.
    ASSERT_TRUE(f.model->bothKeysValid());

    f.model->byokEnabled = true;
    f.settle();
    EXPECT_TRUE(BYOKActivationState::isActive());
    EXPECT_EQ(routingMode(), AIProxyMode::byokDirect);

    f.model->byokEnabled = false;
    f.settle();
    EXPECT_FALSE(BYOKActivationState::isActive());
    EXPECT_EQ(routingMode(), AIProxyMode::proxy);
    // With own keys off, requests go to the address of the app's own service, here the fixture's
    // loopback server.
    EXPECT_EQ(AIProxyRouting::config()->proxyBaseURL, *platform::Url::parse(f.servers.service.baseURL()));

    EXPECT_TRUE(log.contains("[AccountView] BYOK toggle → ON | routing mode: byokDirect"));
    EXPECT_TRUE(log.contains("[AccountView] BYOK toggle → OFF | routing mode: proxy"));
    EXPECT_FALSE(log.contains(groqKey));
    EXPECT_FALSE(log.contains(geminiKey));
}

TEST(AccountViewModelTest, AThrottledKeyIsStoredButLeavesTheSwitchDisabled)
{
    AccountFixture f;
    f.model->groqKeyField = groqKey;
    f.model->geminiKeyField = geminiKey;
    // The two uses of a key differ: a throttled one is good enough to store, but direct routing
    // asks for a result of valid from both providers.
    f.servers.geminiStatus = 429;
    f.run(f.model->validateGroq());
    f.run(f.model->validateGemini());
    EXPECT_EQ(BYOKKeychainService::getKey(BYOKProvider::gemini), geminiKey);
    EXPECT_FALSE(f.model->bothKeysValid());

    // Turned on anyway (no control allows it): refused and back off.
    f.model->byokEnabled = true;
    f.settle();
    EXPECT_FALSE(f.model->byokEnabled.get());
    EXPECT_FALSE(BYOKActivationState::isActive());
}

// ---- History deletion ---------------------------------------------------------------------------

TEST(AccountViewModelTest, DeletingFromTheServerOnlyReportsTheCountAndKeepsThisComputer)
{
    struct Row {
        const char* why;
        AccountServers::Response answer;
        std::string line;
        // Whether the line is shown as an error. The same property carries both successes and
        // failures.
        bool error;
    };
    const Row rows[] = {
        {"one record is singular", AccountServers::json(200, {{"deleted", 1}}),
         "Deleted 1 record from the server. History on this device is unchanged.", false},
        {"none is plural", AccountServers::json(200, {{"deleted", 0}}),
         "Deleted 0 records from the server. History on this device is unchanged.", false},
        {"a refusal names the status", AccountServers::json(500, {{"error", "down"}}),
         R"(Failed to delete server history: HTTP 500: {"error":"down"})", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        const auto db = f.openDatabase(2);
        f.servers.historyAnswer = row.answer;
        f.model->deleteStatusMessage = "an earlier result";
        f.model->deleteServerOnlyPrompt.ask();
        EXPECT_TRUE(f.model->showDeleteServerOnlyConfirm.get());
        EXPECT_EQ(f.servers.accountCalls().size(), 0u) << "nothing before the confirmation";

        // Closes the prompt at once, while the deletion itself waits for the executor.
        f.model->deleteServerOnlyPrompt.confirm();
        EXPECT_FALSE(f.model->showDeleteServerOnlyConfirm.get());
        // Only the main executor runs, so the deletion has begun but stops where it needs the
        // identity from the pool. That leaves the working state in place for the checks below.
        f.main.runUntilIdle();
        EXPECT_TRUE(f.model->isWorking());
        EXPECT_FALSE(f.model->deleteStatusMessage.get()) << "a new run clears the line";
        EXPECT_FALSE(f.model->canDeleteFromServerOnly());
        EXPECT_FALSE(f.model->canDeleteEverything());
        EXPECT_FALSE(f.model->canDeleteAccount());
        f.settle();

        EXPECT_EQ(f.model->deleteStatusMessage.get(), row.line);
        EXPECT_EQ(f.model->deleteIsError.get(), row.error);
        // The local records and recordings stay in all rows, whether the service deleted
        // something, had nothing to delete or refused.
        EXPECT_EQ(db->count(), 2);
        EXPECT_EQ(f.audioFiles(), 2u);
        EXPECT_TRUE(f.model->canDeleteFromServerOnly());
    }
}

TEST(AccountViewModelTest, DeletingEverythingGoesServerThenDatabaseThenAudio)
{
    AccountFixture f;
    const auto db = f.openDatabase(3);
    // The service reports nothing deleted although there are three local records, so clearing this
    // computer can't depend on that count.
    f.servers.historyAnswer = AccountServers::json(200, {{"deleted", 0}});
    // Stays without a value if no request arrives, which keeps a missing request apart from an
    // empty table.
    std::optional<std::int64_t> rowsWhileServerDeleted;
    // Runs when a request reaches the service and notes how many records exist then. Finding 3
    // there and 0 at the end proves the order: the service first, the database after it.
    f.servers.onRequest = [&](const auto&) { rowsWhileServerDeleted = db->count(); };

    f.model->deleteEverythingPrompt.ask();
    f.model->deleteEverythingPrompt.confirm();
    f.settle();

    EXPECT_EQ(rowsWhileServerDeleted, 3) << "the service is asked first";
    EXPECT_EQ(db->count(), 0);
    EXPECT_EQ(f.audioFiles(), 0u);
    EXPECT_FALSE(AudioStorage::isAllSetAside()) << "nothing is left for the next start to delete";
    EXPECT_EQ(f.model->deleteStatusMessage.get(), "Deleted 0 records from the server and cleared all local history.");
    EXPECT_FALSE(f.model->deleteIsError.get());
    EXPECT_EQ(f.servers.accountCalls(), std::vector<std::string>{"DELETE /v1/sync/history"});
}

TEST(AccountViewModelTest, DeletingEverythingStopsAtTheFirstFailureAndSaysWhatIsLeft)
{
    // Builds the exception without throwing it; the injected services below throw it at the point
    // where they are called.
    const auto failing = [](const char* why) {
        return std::filesystem::filesystem_error(why, std::make_error_code(std::errc::permission_denied));
    };
    struct Row {
        const char* why;
        bool serverFails;
        bool databaseFails;
        // Replaces one of the services by a version that throws, or leaves them all as they are
        // when the failure comes from the server or the database.
        std::function<void(AccountServices&)> fault;
        // The line is compared by its beginning and its end, because the text of the underlying
        // error stands between them and is not fixed by this test.
        std::string start;
        std::string end;
        std::int64_t rowsLeft; // -1: the table is gone
        std::size_t audioLeft;
    };
    // The rows follow the order of the operation: server, recordings set aside, database, leftover
    // copies. What remains grows smaller accordingly. A failure at any of the first three keeps
    // both recordings, while in the last row records and recordings are already gone and the
    // result still counts as an error because a copy is left.
    const Row rows[] = {
        {"no server deletion: nothing local is touched", true, false, [](AccountServices&) {},
         R"(Failed to delete server history. Nothing was deleted locally. HTTP 502: {"error":"gateway"})", "", 2, 2},
        {"recordings that cannot be set aside keep their records", false, false,
         [&](AccountServices& services) {
             services.setRecordingsAside = [&](DatabaseManager&) -> std::function<void()> {
                 throw failing("cannot rename");
             };
         },
         "Server history deleted (1 records), but the recordings on this device could not be set aside for deletion: ",
         ". Nothing was deleted on this device. Please retry.", 2, 2},
        {"the database fails: the recordings go back, and one record still says records", false, true,
         [](AccountServices&) {}, "Server history deleted (1 records), but clearing the local database failed: ",
         ". Audio was not cleared either. Please retry.", -1, 2},
        {"a copy of the history that cannot be removed is said", false, false,
         [&](AccountServices& services) {
             services.removeDeletedCopies = [&](DatabaseManager&) { throw failing("cannot remove backups"); };
         },
         "Server history deleted (1 records) and local history cleared, but a copy of it on this device could not be "
         "removed: ",
         ". Please retry.", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        const auto db = f.openDatabase(2);
        f.servers.historyAnswer = row.serverFails ? AccountServers::json(502, {{"error", "gateway"}})
                                                  : AccountServers::json(200, {{"deleted", 1}});
        if (row.databaseFails) {
            breakDatabase(*db);
        }
        // Starts from the real services, so just the one step changed by the row behaves
        // differently.
        AccountServices services = AccountServices::system();
        row.fault(services);
        // The services are handed over when the model is made, so changing them takes a new model.
        // It uses the fixture's executors, database and server and replaces the fixture's own
        // model, which keeps the checks below the same for all rows.
        f.model = AccountViewModel::make({.mainExecutor = f.main,
                                          .clock = f.clock,
                                          .pool = f.pool,
                                          .notifications = f.center,
                                          .pasteboard = f.pasteboard,
                                          .database = f.database,
                                          .serviceBaseURL = f.servers.service.baseURL(),
                                          .services = services});
        f.run(f.model->deleteEverything());

        const auto line = f.model->deleteStatusMessage.get();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->starts_with(row.start)) << *line;
        EXPECT_TRUE(line->ends_with(row.end)) << *line;
        EXPECT_TRUE(f.model->deleteIsError.get());
        // Skipped where the table was dropped, since there is nothing to count.
        if (row.rowsLeft >= 0) {
            EXPECT_EQ(db->count(), row.rowsLeft);
        }
        EXPECT_EQ(f.audioFiles(), row.audioLeft);
        EXPECT_FALSE(f.model->isDeletingEverything.get());
    }
}

TEST(AccountViewModelTest, WhileStartingUpTheLocalDeletionsRefuseAndCallNothing)
{
    AccountFixture f;
    // No database has been opened in this fixture yet. Deleting on the server needs none, so that
    // button is available before the other two.
    EXPECT_TRUE(f.model->canDeleteFromServerOnly());
    EXPECT_FALSE(f.model->canDeleteEverything());
    EXPECT_FALSE(f.model->canDeleteAccount());

    // Calls the operation directly, past its disabled button. The operation has to refuse by
    // itself, before it asks the service for anything.
    f.run(f.model->deleteEverything());
    EXPECT_EQ(f.model->deleteStatusMessage.get(), "App is still starting up. Try again in a moment.");
    EXPECT_TRUE(f.model->deleteIsError.get());
    f.run(f.model->deleteAccount());
    // Here the account deletion answers on the status line. Its alert is for a deletion that was
    // tried and failed.
    EXPECT_EQ(f.model->deleteStatusMessage.get(), "App is still starting up. Try again in a moment.");
    EXPECT_EQ(f.servers.accountCalls().size(), 0u);

    // An empty database is enough: what counts is that it is open, not that it holds records. The
    // model made earlier notices this without being opened again.
    f.openDatabase(0);
    EXPECT_TRUE(f.model->canDeleteEverything()) << "the screen follows the start-up";
    EXPECT_TRUE(f.model->canDeleteAccount());
}

// ---- Account deletion ---------------------------------------------------------------------------

TEST(AccountViewModelTest, TheTypedWordDecidesAndTheFieldIsAlwaysEmptiedAfterwards)
{
    struct Row {
        const char* why;
        std::string typed;
        bool deletes;
    };
    // The typed text is compared without regard to case or surrounding white space. " delete \n"
    // is therefore accepted as DELETE, while DELTE and an empty field are turned down.
    const Row rows[] = {
        {"the word itself", "DELETE", true},
        {"any case, with spaces and a line break around it", " delete \n", true},
        {"a letter missing", "DELTE", false},
        {"nothing typed", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        f.openDatabase(1);
        f.model->deleteAccountPrompt.ask();
        EXPECT_TRUE(f.model->showDeleteAccountConfirm.get());
        // Written between the two prompts, so the check below shows that the second one empties
        // the field as it opens. Otherwise a word typed earlier could confirm a later deletion.
        f.model->deleteAccountTypedField = "left from before";
        f.model->deleteAccountPrompt.confirm();
        EXPECT_FALSE(f.model->showDeleteAccountConfirm.get());
        EXPECT_TRUE(f.model->showDeleteAccountTypedConfirm.get());
        EXPECT_EQ(f.model->deleteAccountTypedField.get(), "") << "the alert opens empty";

        f.model->deleteAccountTypedField = row.typed;
        // Closes the alert and empties the field whatever was typed; only the matching word goes
        // on to delete the account.
        f.model->submitTypedConfirmation();
        f.settle();

        EXPECT_FALSE(f.model->showDeleteAccountTypedConfirm.get());
        EXPECT_EQ(f.model->deleteAccountTypedField.get(), "");
        EXPECT_EQ(f.model->accountDeleted.get(), row.deletes);
        if (!row.deletes) {
            EXPECT_EQ(f.model->deleteStatusMessage.get(), "You did not type DELETE — nothing was deleted.");
            EXPECT_TRUE(f.model->deleteIsError.get());
            // A wrong word ends before any request, so the account on the server is untouched too.
            EXPECT_EQ(f.servers.accountCalls().size(), 0u);
        }
    }
}

TEST(AccountViewModelTest, CancellingTheTypedConfirmationEmptiesItsField)
{
    AccountFixture f;
    // Goes straight to the typed step; the first prompt need not have been opened by ask() for
    // this.
    f.model->deleteAccountPrompt.confirm();
    f.model->deleteAccountTypedField = "DELE";
    f.model->cancelTypedConfirmation();
    EXPECT_FALSE(f.model->showDeleteAccountTypedConfirm.get());
    EXPECT_EQ(f.model->deleteAccountTypedField.get(), "");
    // Cancelling says nothing, unlike submitting a wrong word, which leaves an error on this line.
    EXPECT_FALSE(f.model->deleteStatusMessage.get());
}

TEST(AccountViewModelTest, ADeletedAccountClearsThisComputerAndTheLineSaysHowMuchWent)
{
    struct Row {
        const char* why;
        AccountServers::Response answer;
        std::string first;
    };
    // The first row adds the kinds together, 5 records and 2 reports giving 7. In the last row the
    // service answers 404, which counts as success: the account is gone, so this computer is
    // cleared just as after a 200.
    const Row rows[] = {
        {"counts of every kind add up", AccountServers::json(200, {{"deleted", {{"records", 5}, {"reports", 2}}}}),
         "Deleted your account and 7 server records."},
        {"one record is singular", AccountServers::json(200, {{"deleted", {{"records", 1}}}}),
         "Deleted your account and 1 server record."},
        {"gone already", AccountServers::json(404, {{"error", "not found"}}),
         "Your account was already deleted on the server."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        const auto db = f.openDatabase(2);
        // Taken before the deletion, because afterwards the fixture reports a different identity
        // and the old one could no longer be compared.
        const std::string identity = f.identity();
        f.servers.accountAnswer = row.answer;
        platform::LogCapture log;

        f.run(f.model->deleteAccount());

        EXPECT_EQ(f.model->deleteStatusMessage.get(),
                  row.first + " All local data has been erased. Quit and reopen Kestrane to start fresh.");
        EXPECT_FALSE(f.model->deleteIsError.get());
        EXPECT_TRUE(f.model->accountDeleted.get());
        EXPECT_FALSE(f.model->canDeleteEverything());
        EXPECT_FALSE(f.model->canDeleteAccount());
        // The deletions that touch local data stay unavailable after the account is gone, but the
        // one for the server alone does not.
        EXPECT_TRUE(f.model->canDeleteFromServerOnly());
        EXPECT_EQ(db->count(), 0);
        EXPECT_EQ(f.audioFiles(), 0u);
        EXPECT_NE(f.identity(), identity) << "the identity was removed from the keychain";
        EXPECT_FALSE(f.model->deleteAccountAlertMessage.get());
        EXPECT_TRUE(log.contains("[AccountView] account deleted — identity removed from this computer"));
        // The request was made in the name of the old identity, so that must be read before it is
        // removed from the keychain.
        EXPECT_EQ(f.servers.service.requests().at(0).headers.value("Authorization"), "Bearer " + identity);
    }
}

TEST(AccountViewModelTest, AFailedAccountDeletionRaisesTheAlertAndLeavesTheLineEmpty)
{
    struct Row {
        const char* why;
        std::optional<AccountServers::Response> answer; // none: the service is unreachable
        bool databaseFails;
        std::string alert;
        // Records expected afterwards, or -1 where the table was dropped and can't be counted.
        std::int64_t rowsLeft;
    };
    const Row rows[] = {
        {"a report is being generated", AccountServers::json(409, {{"error", "busy"}}), false,
         "A weekly report is being generated. Try again in a few minutes. Nothing was deleted on this device.", 2},
        {"no connection", std::nullopt, false,
         "Couldn't reach the server. Check your connection and try again. Nothing was deleted on this device.", 2},
        {"the local database fails after the server deletion", AccountServers::json(200, {{"deleted", {}}}), true,
         "Your server account was deleted, but clearing the local database failed: ", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        const auto db = f.openDatabase(2);
        const std::string identity = f.identity();
        if (row.answer) {
            f.servers.accountAnswer = *row.answer;
        }
        if (row.databaseFails) {
            breakDatabase(*db);
        }
        // A row without an answer gets a model of its own with an address where none of the
        // fixture's servers listens, so the connection itself fails. The other rows use the
        // fixture's model, and everything below goes through this variable.
        auto model = row.answer ? f.model
                                : AccountViewModel::make({.mainExecutor = f.main,
                                                          .clock = f.clock,
                                                          .pool = f.pool,
                                                          .notifications = f.center,
                                                          .pasteboard = f.pasteboard,
                                                          .database = f.database,
                                                          .serviceBaseURL = "http://127.0.0.1:1",
                                                          .services = AccountServices::system()});
        platform::LogCapture log;

        bool finished = false;
        // Wraps the deletion so that its end can be seen from outside. The task and the flag are
        // parameters and not captures, because parameters live in the coroutine's own frame, while
        // captures would be gone with the temporary lambda after this statement. The flag refers
        // to a local that outlives the wait below.
        model->start([](platform::Task<void> inner, bool& flag) -> platform::Task<void> {
            co_await std::move(inner);
            flag = true;
        }(model->deleteAccount(), finished));
        f.until([&] { return finished; });

        // Ends the test if there is no alert, since the next lines read its text.
        ASSERT_TRUE(model->deleteAccountAlertMessage.get());
        // Only the beginning is compared, because in the database row the text of the error
        // follows it.
        EXPECT_TRUE(model->deleteAccountAlertMessage.get()->starts_with(row.alert))
            << *model->deleteAccountAlertMessage.get();
        EXPECT_FALSE(model->deleteStatusMessage.get());
        EXPECT_FALSE(model->accountDeleted.get());
        EXPECT_FALSE(model->isDeletingAccount.get());
        // Holds in the last row as well, where the server account is already deleted. The identity
        // may go only after the local data has been cleared, or a retry would ask for a different
        // account.
        EXPECT_EQ(f.identity(), identity) << "a retry uses the same identity";
        // The recordings survive the database failure too, so records and audio are not separated
        // by a half finished wipe.
        EXPECT_EQ(f.audioFiles(), 2u);
        if (!row.databaseFails) {
            EXPECT_EQ(db->count(), row.rowsLeft);
        }
        EXPECT_TRUE(log.contains("[AccountView] account deletion failed: "));

        model->dismissAccountAlert();
        EXPECT_FALSE(model->deleteAccountAlertMessage.get());
    }
}

TEST(AccountViewModelTest, AnAccountDeletionInFlightShowsWorkingAndHoldsEveryDeletionButton)
{
    AccountFixture f;
    f.openDatabase(1);
    // Makes the service hold its answer until the gate opens, which keeps the deletion in flight
    // during the checks.
    f.servers.hold = std::make_shared<platform::HttpTestServer::Gate>();
    f.model->start(f.model->deleteAccount());
    // Both executors have to run: the identity is read on the pool, and the request is not sent
    // before that has ended.
    f.runBoth();
    // Waits until the service has the request, so the checks below see a deletion that is really
    // under way and not one still queued.
    f.servers.waitFor("DELETE /v1/identity/account");
    EXPECT_TRUE(f.model->isWorking());
    EXPECT_FALSE(f.model->canDeleteAccount());
    EXPECT_FALSE(f.model->canDeleteEverything()) << "no deletion overlaps another";
    EXPECT_FALSE(f.model->canDeleteFromServerOnly());
    f.servers.hold->open();
    f.settle();
    EXPECT_FALSE(f.model->isWorking());
}

// ---- After the local wipes, with a sync update in flight, where keys live -------------------------

TEST(AccountViewModelTest, TheHistoryScreensHearOfEveryLocalWipeOnceTheDatabaseIsEmpty)
{
    struct Row {
        const char* why;
        std::function<platform::Task<void>(AccountViewModel&)> operation;
    };
    const Row rows[] = {
        {"delete everything", [](AccountViewModel& model) { return model.deleteEverything(); }},
        {"delete account", [](AccountViewModel& model) { return model.deleteAccount(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        const auto db = f.openDatabase(2);
        // Gets the record count at the moment of each notice. The expected list with a single 0
        // says two things: a notice sent before the wipe would have added a 2, and a second notice
        // would have added another entry.
        std::vector<std::int64_t> rowsAtNotice;
        const auto observation =
            f.center.addObserver(std::string(AppNotifications::recordsDidChange),
                                 [&](const platform::Notification&) { rowsAtNotice.push_back(db->count()); });
        f.run(row.operation(*f.model));
        EXPECT_EQ(rowsAtNotice, std::vector<std::int64_t>{0});
    }
}

TEST(AccountViewModelTest, AReloadDuringASyncUpdateSendsNothingMoreAndEndsOnTheAcceptedValue)
{
    AccountFixture f;
    f.appear();
    f.servers.hold = std::make_shared<platform::HttpTestServer::Gate>();
    f.model->syncEnabled = false;
    f.runBoth();
    // From here the service has the new value but has not answered, so the stored preference is
    // still on while the switch shows off.
    f.servers.waitFor("PUT /v1/sync/preferences");

    // This load finds the old on in the store. If it put that into the switch, the change action
    // would send on and undo what the user just chose.
    f.model->start(f.model->loadState()); // the tab shown again, or a beacon redeemed meanwhile
    f.runBoth();
    f.servers.hold->open();
    f.settle();

    EXPECT_EQ(f.servers.preferencesSent(), std::vector<bool>{false}) << "the old value is never sent back";
    EXPECT_FALSE(f.model->syncEnabled.get());
    EXPECT_FALSE(SyncPreferenceStore::isEnabled(f.identity()));
}

TEST(AccountViewModelTest, TheKeyStorageNoteSaysWhereKeysAreKeptOnThisComputer)
{
    AccountFixture f;
    const platform::TemporaryDirectory folder{"account-note"};
    const auto file = folder.path() / "keychain.json";
    {
        // Puts a file store in force for this block. The model was made before it, so the note has
        // to look up the store in use each time it is asked for.
        const platform::Keychain::Override fileStore(std::make_shared<platform::FileKeychain>(file));
        EXPECT_EQ(f.model->keyStorageNote(),
                  "No desktop keyring answered, so keys are stored in " + file.string() +
                      ", a file only your user can read. They are not synced to your other devices.");
    }
    // The override ended with the block and the fixture's keychain is in use again, which changes
    // the text back.
    EXPECT_EQ(f.model->keyStorageNote(),
              "Keys are stored in your desktop keyring on this computer. They are not synced to your other devices.");
}

TEST(AccountViewModelTest, TheScreenSaysWhereADeviceIdentityOtherThanTheKeyringsIsKept)
{
    // An identity different from the fixture's own, used where the file is meant to disagree with
    // the keyring.
    const std::string other = "0EAF4051-0000-4000-8000-00000000A11C";
    const struct {
        const char* why;
        const char* fileName; // none: no file store beside the keyring
        bool otherIdentity;   // the file holds another identity, else the keyring's own
        bool noted;
    } rows[] = {
        {"the start's move kept the file store's identity, which the keyring holds otherwise", "keychain.json", true,
         true},
        {"a copy an earlier version kept aside holds one", "keychain.json.moved-to-secret-service", true, true},
        {"the file holds the keyring's own identity (the keyring was locked at the start)", "keychain.json", false,
         false},
        {"nothing is left beside the keyring", nullptr, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        AccountFixture f;
        std::optional<std::filesystem::path> file;
        if (row.fileName != nullptr) {
            // Leaves a file store with the chosen identity and returns its path, which the note
            // has to name in full.
            file = f.leaveIdentityInFileStore(row.fileName, row.otherIdentity ? other : f.identity());
        }

        // The file is in place before the screen opens, because the note is worked out by the
        // load.
        f.appear();

        if (row.noted) {
            EXPECT_EQ(f.model->secondIdentityNote.get(),
                      "A second device identity was found in " + file->string() +
                          ", left there by an earlier version. This computer uses the identity in your desktop "
                          "keyring; the other one stays in that file, unchanged, so that neither account is lost. "
                          "Keep the file if you may need that account.");
        } else {
            // No note when there is no file, nor when the file's identity equals the one in the
            // keyring: a file by itself is not a second account.
            EXPECT_EQ(f.model->secondIdentityNote.get(), std::nullopt);
        }
    }
}

// A start with the keyring locked keeps the whole file store, the account's identity in it; this run
// then holds an identity of its own, which is no reason to speak of a second one.
TEST(AccountViewModelTest, TheSecondIdentityNoteComparesOnlyWithTheKeyringsIdentityAndNeverNamesTheStoreInUse)
{
    AccountFixture f;
    // The identity is read while the keyring still answers. The file therefore holds the keyring's
    // own identity, and it differs from the one this run gets once the keyring fails.
    const auto file = f.leaveIdentityInFileStore("keychain.json", f.identity());
    f.keychain->failAll(platform::KeychainStatus::notAvailable);
    f.appear();
    EXPECT_EQ(f.model->secondIdentityNote.get(), std::nullopt) << "a run identity is compared with nothing";

    f.keychain->failAll(std::nullopt);
    // The first file agrees with the keyring again, so the note expected below can come from this
    // second file alone.
    f.leaveIdentityInFileStore("keychain.json.moved-to-secret-service", "0EAF4051-0000-4000-8000-00000000A11C");
    f.appear();
    ASSERT_TRUE(f.model->secondIdentityNote.get().has_value());
    // Fails the keychain once more with the note already showing. The load can't compare anything
    // now, so it has to leave the note as it is and not take it for settled.
    f.keychain->failAll(platform::KeychainStatus::notAvailable);
    f.appear();
    EXPECT_TRUE(f.model->secondIdentityNote.get().has_value()) << "a locked keyring tells nothing new";
    // Ends the simulated failure before the store is changed, so the last part differs from the
    // earlier ones in the store in use and not in an error.
    f.keychain->failAll(std::nullopt);

    // The keys are kept in that very file: its identity is the account's.
    const platform::Keychain::Override fileStore(std::make_shared<platform::FileKeychain>(file));
    // The note disappears although this test has not removed the second file with its different
    // identity. The comparison is made with the desktop keyring's identity, and that is no longer
    // the store in use.
    f.appear();
    EXPECT_EQ(f.model->secondIdentityNote.get(), std::nullopt);
}

} // namespace
} // namespace tarnwell::test
