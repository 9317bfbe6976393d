/*
 * Holds the state of the Account page as observable values and runs its actions: loading what is
 * stored, checking and saving keys, switching routing and sync, and deleting history or the
 * account. Actions are coroutines on the main executor; most slow reads and writes go to the pool,
 * and the results are applied to the values back on the main executor. Busy flags keep deletions
 * apart and drive the page's spinners. Writing byokEnabled or syncEnabled is itself an action,
 * because a change observer saves or sends it, so code that must correct a switch without that
 * effect uses setQuietly. The object has to be owned by a shared_ptr, since its tasks take their
 * hold on it from there.
 */
#include "TarnwellMac/UI/Settings/AccountViewModel.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Commercial/AccountDeletionCopy.hpp"
#include "TarnwellCore/Commercial/AccountDeletionError.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/UI/Stats/BusyScope.hpp"

#include <exception>
#include <utility>

namespace tarnwell {
namespace {

const platform::Logger& accountLog()
{
    static const platform::Logger log("com.tarnwell.core", "account");
    return log;
}

// "<n> record" or "<n> records".
std::string records(std::int64_t count)
{
    return std::to_string(count) + " record" + (count == 1 ? "" : "s");
}

// Works only inside a catch block, since it describes the exception being handled at that moment.
std::string describeCurrent()
{
    return platform::describe(std::current_exception());
}

// `read`'s answer, read on `pool`; resumes on the awaiting task's executor.
platform::Task<std::string> readOnPool(platform::Executor& pool, std::function<std::string()> read)
{
    // The callable was taken by value, so it lives in this coroutine's frame and is still there if
    // the task first runs after the caller has returned.
    auto reading = platform::runBlocking(pool, std::move(read));
    co_return co_await std::move(reading);
}

} // namespace

// What the screen shows of the stores, read together on the pool.
struct AccountViewModel::StoredState {
    // The defaults stand for "nothing stored". For a device without a stored identity, syncEnabled
    // and otherIdentityFile keep theirs, and showStoredState does not look at them.
    bool ownKeysActive = false;
    BYOKKeyRead groq;
    BYOKKeyRead gemini;
    DeviceIdentity identity;
    // Read only for a stored identity.
    bool syncEnabled = true;
    std::optional<std::filesystem::path> otherIdentityFile;
};

// Creation goes through here so that a shared_ptr owns the model from the start. The actions call
// shared_from_this(), which throws on an object that no shared_ptr owns.
std::shared_ptr<AccountViewModel> AccountViewModel::make(Environment environment)
{
    return std::shared_ptr<AccountViewModel>(new AccountViewModel(std::move(environment)));
}

// dbManager starts with the database's current value, and the subscription then follows later
// ones. Only three members of the environment are moved out, so the others can still be read
// further down the list. The two history prompts start their deletion on confirmation, whereas the
// account prompt only leads on to the typed step. The last two members watch the switches and turn
// a change of value into saving or sending it.
AccountViewModel::AccountViewModel(Environment environment)
    : dbManager(environment.database.get()),
      deleteServerOnlyPrompt(showDeleteServerOnlyConfirm, [this] { start(deleteFromServerOnly()); }),
      deleteEverythingPrompt(showDeleteEverythingConfirm, [this] { start(deleteEverything()); }),
      deleteAccountPrompt(showDeleteAccountConfirm,
                          [this] {
                              // Emptied before the dialog opens, so a word typed in an earlier
                              // attempt cannot confirm this one.
                              deleteAccountTypedField = std::string();
                              showDeleteAccountTypedConfirm = true;
                          }),
      mainExecutor_(environment.mainExecutor),
      clock_(environment.clock),
      pool_(environment.pool),
      notifications_(environment.notifications),
      pasteboard_(environment.pasteboard),
      serviceBaseURL_(std::move(environment.serviceBaseURL)),
      providerHosts_(std::move(environment.providerHosts)),
      services_(std::move(environment.services)),
      databaseSubscription_(environment.database.subscribe(
          [this](const std::shared_ptr<DatabaseManager>& database) { dbManager = database; })),
      identityObservation_(environment.notifications.addObserver(
          std::string(AppNotifications::identityStatusDidRefresh), environment.mainExecutor,
          [this](const platform::Notification&) { start(loadState()); })),
      byokChange_(byokEnabled, environment.mainExecutor, [this](bool) { persistToggle(); }),
      syncChange_(syncEnabled, environment.mainExecutor, [this](bool) { start(onSyncToggleChange()); })
{
}

// A status that is not set compares unequal to valid, so a key that was never checked, or is being
// checked right now, counts as not valid.
bool AccountViewModel::bothKeysValid() const
{
    const auto valid = BYOKValidationResult::valid();
    return groqStatus.get() == valid && geminiStatus.get() == valid;
}

// This deletion concerns the server alone, so it is allowed while there is no local database yet.
bool AccountViewModel::canDeleteFromServerOnly() const
{
    // No deletion starts while another runs: two of them would race on the same server history
    // and the same local files.
    return !isDeletingEverything.get() && !isDeletingServerOnly.get() && !isDeletingAccount.get();
}

// Adds the two conditions for erasing local data: a database to erase from, and an account that
// has not been deleted in this session already.
bool AccountViewModel::canDeleteEverything() const
{
    return canDeleteFromServerOnly() && dbManager.get() != nullptr && !accountDeleted.get();
}

bool AccountViewModel::canDeleteAccount() const
{
    return canDeleteEverything();
}

// Also counts a sync update, which the deletion checks above do not look at. It is meant for the
// busy row, not for deciding what may start.
bool AccountViewModel::isWorking() const
{
    return isTogglingSync.get() || isDeletingEverything.get() || isDeletingServerOnly.get() || isDeletingAccount.get();
}

// One factory for both vendors: each binding picks the Groq or the Gemini member of this model, so
// the row and the model work on the same state. The validate action captures the model as a plain
// pointer, so the model must still exist when a row calls it.
std::unique_ptr<KeyEntryRowModel> AccountViewModel::makeKeyRow(BYOKProvider provider)
{
    const bool groq = provider == BYOKProvider::groq;
    // The hints are the prefixes each vendor's keys begin with.
    return std::make_unique<KeyEntryRowModel>(
        groq ? "Groq API Key" : "Gemini API Key", groq ? "gsk_…" : "AIza…",
        KeyEntryRowModel::Bindings{
            .keyField = groq ? groqKeyField : geminiKeyField,
            .isRevealed = groq ? groqRevealed : geminiRevealed,
            .isValidating = groq ? isValidatingGroq : isValidatingGemini,
            .status = groq ? groqStatus : geminiStatus,
            .onValidate = [this, groq] { start(groq ? validateGroq() : validateGemini()); },
            .keyringLocked = groq ? &groqKeyLocked : &geminiKeyLocked,
        },
        pasteboard_, clock_, mainExecutor_);
}

// The link model receives a way to read the identity, not the identity itself. The callable is
// copied and the read runs on the pool, because it may have to wait for the keyring.
std::shared_ptr<DeviceLinkModel> AccountViewModel::makeDeviceLinkModel() const
{
    // The account's identity only: linking a run identity would tie a throw-away account to the
    // user's devices.
    return std::make_shared<DeviceLinkModel>(
        services_.deviceLinks.get(), [&pool = pool_, read = services_.accountUUID] { return readOnPool(pool, read); },
        serviceBaseURL_);
}

void AccountViewModel::appear()
{
    // Ends an earlier run first, so at most one run belongs to the page being visible, even if two
    // show events arrive in a row.
    disappear();
    appearance_ = platform::spawn(mainExecutor_, refreshStatus(), clock_);
}

// May be called at any time, also before the first appear() or twice in a row, because the handle
// is dropped once it has been cancelled.
void AccountViewModel::disappear()
{
    if (appearance_) {
        appearance_->cancel();
        appearance_.reset();
    }
}

// Starts an action and keeps no handle, so disappear() does not cancel it: a deletion goes on when
// the user leaves the page. Failures have to be handled inside the task, as nobody here waits for
// its result.
void AccountViewModel::start(platform::Task<void> task)
{
    platform::spawnNamed("account.action", mainExecutor_, std::move(task), clock_);
}

// A key file from the services means that keys are kept in that file, and the note then names its
// path. Without one the note speaks of the keyring.
std::string AccountViewModel::keyStorageNote() const
{
    if (const auto file = services_.keyFile()) {
        return std::string(fileNotePrefix) + file->string() + std::string(fileNoteSuffix);
    }
    return std::string(keyringNote);
}

// The pattern of the actions here: a thin method passes the model as a shared_ptr to a coroutine,
// whose frame holds it across each suspension. A coroutine using a plain this could resume after
// the model was gone.
platform::Task<void> AccountViewModel::loadState()
{
    return runLoadState(shared_from_this());
}

platform::Task<void> AccountViewModel::runLoadState(std::shared_ptr<AccountViewModel> self)
{
    // The services are copied: the model stays on the main executor, never freed on the pool.
    auto reading =
        platform::runBlocking(self->pool_, [services = self->services_] { return readStoredState(services); });
    self->showStoredState(co_await std::move(reading));
}

// Runs on a pool thread and so works on the copied services alone, never on the model. The sync
// setting and the other identity's file are looked up by uuid, which has meaning only for a stored
// identity.
AccountViewModel::StoredState AccountViewModel::readStoredState(const AccountServices& services)
{
    StoredState stored{.ownKeysActive = services.isOwnKeysActive(),
                       .groq = services.readKey(BYOKProvider::groq),
                       .gemini = services.readKey(BYOKProvider::gemini),
                       .identity = services.commercialIdentity()};
    if (stored.identity.stored) {
        stored.syncEnabled = services.isSyncEnabled(stored.identity.uuid);
        stored.otherIdentityFile = services.otherIdentityFile(stored.identity.uuid);
    }
    return stored;
}

// The order matters. showKey sets the key statuses first, because writing byokEnabled leads to
// persistToggle, which refuses "on" unless both keys are valid. Say own keys are active and the
// Groq key is readable, but the Gemini key is locked: bothKeysValid() is false, so a plain write
// would switch the stored mode off, while setQuietly shows "on" and leaves the store alone.
void AccountViewModel::showStoredState(const StoredState& stored)
{
    const bool groqLocked = showKey(BYOKProvider::groq, stored.groq);
    const bool geminiLocked = showKey(BYOKProvider::gemini, stored.gemini);
    // Hidden keys are not missing keys: the switch's action would turn own keys off for good.
    if (groqLocked || geminiLocked) {
        byokChange_.setQuietly(stored.ownKeysActive);
    } else {
        byokEnabled = stored.ownKeysActive;
    }
    if (!stored.identity.stored) {
        return;
    }
    // An update in flight ends on the server's answer; reloading the old value would send it again.
    if (!isTogglingSync.get()) {
        syncEnabled = stored.syncEnabled;
    }
    const auto& other = stored.otherIdentityFile;
    // Assigned in both cases, so a note from an earlier load goes away once no second identity is
    // found.
    secondIdentityNote =
        other ? std::optional(std::string(secondIdentityPrefix) + other->string() + std::string(secondIdentitySuffix))
              : std::nullopt;
}

// Shows one key and returns whether it was locked away. A key that was read replaces the field's
// text and counts as valid without a new probe. If there is none, field and status stay as they
// are, so a key the user has typed but not yet validated survives a refresh.
bool AccountViewModel::showKey(BYOKProvider provider, const BYOKKeyRead& read)
{
    const bool groq = provider == BYOKProvider::groq;
    (groq ? groqKeyLocked : geminiKeyLocked) = read.unavailable;
    if (read.key) {
        (groq ? groqKeyField : geminiKeyField) = *read.key;
        (groq ? groqStatus : geminiStatus) = BYOKValidationResult::valid();
    }
    return read.unavailable;
}

// Gives the account's uuid, or nullopt when the device identity cannot be read. Callers must stop
// on nullopt and tell the user, each in its own place. Other exceptions pass through to the
// caller.
platform::Task<std::optional<std::string>> AccountViewModel::accountIdentity(std::shared_ptr<AccountViewModel> self)
{
    try {
        auto reading = platform::runBlocking(self->pool_, self->services_.accountUUID);
        // Awaited inside the try block, so that an exception raised on the pool is caught here and
        // not by the caller.
        co_return co_await std::move(reading);
    } catch (const IdentityUnavailableError&) {
        accountLog().error("[AccountView] refused: the device identity cannot be read (keyring locked?)");
    }
    co_return std::nullopt;
}

platform::Task<void> AccountViewModel::refreshStatus()
{
    return runRefreshStatus(weak_from_this());
}

// Weak: the refresh waits for the executor's turn, and the screen may have been dropped by then.
platform::Task<void> AccountViewModel::runRefreshStatus(std::weak_ptr<AccountViewModel> weak)
{
    const auto self = weak.lock();
    // A refresh that finds another one running leaves without a trace. Nothing suspends between
    // this check and setting the flag below, so two refreshes on the main executor cannot both get
    // past it.
    if (!self || self->isRefreshingStatus.get()) {
        co_return;
    }
    const BusyScope refreshing(self->isRefreshingStatus);
    // Cleared first, so the text appears anew when the load is done. If the load throws or is
    // cancelled, no message claims success.
    self->statusRefreshMessage = std::nullopt;
    co_await runLoadState(self);
    self->statusRefreshMessage = std::string(statusUpdatedText);
    accountLog().info("[AccountView] status refresh complete");
}

platform::Task<void> AccountViewModel::validateGroq()
{
    return runValidation(shared_from_this(), BYOKProvider::groq);
}

platform::Task<void> AccountViewModel::validateGemini()
{
    return runValidation(shared_from_this(), BYOKProvider::gemini);
}

platform::Task<void> AccountViewModel::runValidation(std::shared_ptr<AccountViewModel> self, BYOKProvider provider)
{
    const bool groq = provider == BYOKProvider::groq;
    auto& status = groq ? self->groqStatus : self->geminiStatus;
    // The key as it was when the probe started: the user may go on typing meanwhile.
    std::string key =
        platform::Text::trimmingWhitespaceAndNewlines((groq ? self->groqKeyField : self->geminiKeyField).get());
    // Nothing but whitespace counts as no key: there is no probe, and the previous status stays.
    if (key.empty()) {
        co_return;
    }
    BYOKValidationResult result;
    {
        // The scope ends the busy state before the key is stored. Clearing the status inside it
        // makes bothKeysValid() false for the length of the probe, which also disables the routing
        // switch.
        const BusyScope validating(groq ? self->isValidatingGroq : self->isValidatingGemini);
        status = std::nullopt;
        auto probe = self->services_.validateKey(key, provider, self->providerHosts_);
        result = co_await std::move(probe);
        status = result;
    }
    // Only a definite "invalid" keeps the key out of the store. Any other result saves it, while
    // the status still shows what the probe found. The trimmed copy that was probed is stored, not
    // the field's present text.
    if (result != BYOKValidationResult::invalid()) {
        auto storing = platform::runBlocking(
            self->pool_, [store = self->services_.storeKey, key, provider] { store(key, provider); });
        co_await std::move(storing);
    }
}

void AccountViewModel::persistToggle()
{
    if (byokEnabled.get()) {
        // Refused by writing the switch back to off. That write is a change too, so this method
        // runs once more with false, skips this block and sets up routing for the mode without own
        // keys.
        if (!bothKeysValid()) {
            accountLog().notice("[AccountView] BYOK toggle refused: both keys must be validated first");
            // Off in the store at once, not only when the switch's own action follows: a load in
            // between would read the mode as still on and turn the switch back on for good.
            services_.setOwnKeysActive(false);
            byokEnabled = false;
            return;
        }
    }
    services_.setOwnKeysActive(byokEnabled.get());
    // routeForOwnKeys dereferences the parsed URL without checking it again, so this test has to
    // stay in front of the call. With an address that does not parse, the choice is saved but
    // routing is left alone.
    if (platform::Url::parse(serviceBaseURL_)) {
        start(routeForOwnKeys(shared_from_this()));
    }
}

platform::Task<void> AccountViewModel::routeForOwnKeys(std::shared_ptr<AccountViewModel> self)
{
    // Taken before the wait below, so the log line reports the choice that started this run even
    // if the switch has moved since.
    const bool enabled = self->byokEnabled.get();
    auto reading = platform::runBlocking(self->pool_, self->services_.commercialIdentity);
    const DeviceIdentity identity = co_await std::move(reading);
    const auto routing = self->services_.configureRouting(*platform::Url::parse(self->serviceBaseURL_), identity);
    // If no routing comes back, the log line says proxy.
    const bool direct = routing && routing->mode == AIProxyMode::byokDirect;
    accountLog().info("[AccountView] BYOK toggle → %{public}s | routing mode: %{public}s", enabled ? "ON" : "OFF",
                      direct ? "byokDirect" : "proxy");
}

platform::Task<void> AccountViewModel::onSyncToggleChange()
{
    return runSyncChange(shared_from_this());
}

platform::Task<void> AccountViewModel::runSyncChange(std::shared_ptr<AccountViewModel> self)
{
    const BusyScope toggling(self->isTogglingSync);
    const auto account = co_await accountIdentity(self);
    if (!account) {
        // Without a uuid the stored preference cannot be looked up, so the previous position is
        // worked out instead: a switch just moved to off goes back to on. Done quietly, because a
        // normal write would start this action again.
        self->syncChange_.setQuietly(!self->syncEnabled.get());
        self->reportFailure(std::string(identityUnavailableText));
        co_return;
    }
    const std::string& uuid = *account;
    // Exactly one of these two is filled: the server's answer or the text for the user. The
    // outcome is then applied after the try block.
    std::optional<SyncPreference> kept;
    std::string failure;
    try {
        auto update = self->services_.sendSyncPreference(self->serviceBaseURL_, uuid, self->syncEnabled.get());
        kept = co_await std::move(update);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        failure = UserFacingError::describe(std::current_exception(), accountLog(), "[AccountView] history sync setting");
    }
    if (kept) {
        // What the server answered is stored and shown, not what was asked for. It goes into the
        // store before the switch is set, so a load that follows reads the same value.
        self->services_.storeSyncPreference(*kept, uuid);
        self->syncEnabled = kept->enabled;
        co_return;
    }
    // The preference in force is the stored one, whatever the switch started from.
    self->syncChange_.setQuietly(self->services_.isSyncEnabled(uuid));
    self->reportFailure(std::string(syncFailedPrefix) + failure);
}

// Writes to the result line under the deletion buttons, which failures of the sync setting use as
// well. Account deletion reports most of its failures in an alert instead.
void AccountViewModel::reportFailure(std::string text)
{
    deleteStatusMessage = std::move(text);
    deleteIsError = true;
}

void AccountViewModel::postRecordsChanged() const
{
    notifications_.post(std::string(AppNotifications::recordsDidChange));
}

platform::Task<void> AccountViewModel::deleteFromServerOnly()
{
    return runDeleteFromServerOnly(shared_from_this());
}

void AccountViewModel::clearResultLine()
{
    deleteStatusMessage = std::nullopt;
    deleteIsError = false;
}

// The common start of both history deletions. The old result is cleared before the wait, so an
// earlier success does not stand beside the new run. On nullopt the failure has been reported
// already, and the caller just returns.
platform::Task<std::optional<std::string>>
AccountViewModel::historyDeletionIdentity(std::shared_ptr<AccountViewModel> self)
{
    self->clearResultLine();
    auto account = co_await accountIdentity(self);
    if (!account) {
        self->reportFailure(std::string(identityUnavailableText));
    }
    co_return account;
}

// Returns the number of deleted records, or nullopt after reporting the failure itself. The prefix
// is a view that is read after the wait, so it must refer to text that outlives the task, such as
// a constant.
platform::Task<std::optional<std::int64_t>> AccountViewModel::deleteServerHistory(std::shared_ptr<AccountViewModel> self,
                                                                                  std::string account,
                                                                                  std::string_view failurePrefix)
{
    try {
        auto deletion = self->services_.deleteServerHistory(self->serviceBaseURL_, std::move(account));
        co_return co_await std::move(deletion);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        self->reportFailure(std::string(failurePrefix) +
                            UserFacingError::describe(std::current_exception(), accountLog(),
                                                      "[AccountView] server history deletion"));
    }
    co_return std::nullopt;
}

platform::Task<void> AccountViewModel::runDeleteFromServerOnly(std::shared_ptr<AccountViewModel> self)
{
    const BusyScope deleting(self->isDeletingServerOnly);
    const auto account = co_await historyDeletionIdentity(self);
    if (!account) {
        co_return;
    }
    auto deletion = deleteServerHistory(self, *account, serverHistoryFailedPrefix);
    // Tests whether there is a count, not whether it is above zero: an empty history ends in
    // "Deleted 0 records from the server.", which is a success.
    if (const auto count = co_await std::move(deletion)) {
        self->deleteStatusMessage =
            "Deleted " + records(*count) + " from the server. History on this device is unchanged.";
    }
}

platform::Task<void> AccountViewModel::deleteEverything()
{
    return runDeleteEverything(shared_from_this());
}

platform::Task<void> AccountViewModel::runDeleteEverything(std::shared_ptr<AccountViewModel> self)
{
    // The shared_ptr keeps this database alive to the end of the run, even if dbManager is given
    // another one during the waits.
    const std::shared_ptr<DatabaseManager> db = self->dbManager.get();
    if (!db) {
        self->reportFailure(std::string(startingUpText));
        co_return;
    }
    const BusyScope deleting(self->isDeletingEverything);
    const auto account = co_await historyDeletionIdentity(self);
    if (!account) {
        co_return;
    }
    auto deletion = deleteServerHistory(self, *account, everythingServerFailedPrefix);
    const std::optional<std::int64_t> deleted = co_await std::move(deletion);
    // The server comes first. If it fails, the local history is still complete and the user can
    // start over.
    if (!deleted) {
        co_return;
    }
    self->eraseLocalHistory(*db, *deleted);
}

// Runs in three steps, without suspending: move the recordings aside, clear the database, then
// remove what was moved. Only the first step can be undone, so it comes before the one that
// cannot. The server's part is done by now, which is why the messages begin by saying so.
void AccountViewModel::eraseLocalHistory(DatabaseManager& db, std::int64_t count)
{
    // This line says "records" for every count, one included.
    const std::string serverDone = "Server history deleted (" + std::to_string(count) + " records)";
    std::function<void()> putBack;
    try {
        putBack = services_.setRecordingsAside(db);
    } catch (...) {
        reportFailure(serverDone + ", but the recordings on this device could not be set aside for deletion: " +
                      describeCurrent() + ". Nothing was deleted on this device. Please retry.");
        return;
    }
    try {
        db.deleteAll();
    } catch (...) {
        const std::string reason = describeCurrent();
        // The rows are still there, so the recordings go back to where they were and the history
        // stays usable for a retry.
        putBack();
        reportFailure(serverDone + ", but clearing the local database failed: " + reason +
                      ". Audio was not cleared either. Please retry.");
        return;
    }
    // Sent as soon as the rows are gone and before the last step, since that step can fail and
    // return early while lists elsewhere must still drop the deleted records.
    postRecordsChanged();
    try {
        services_.removeDeletedCopies(db);
    } catch (...) {
        // Reported as a failure although the history is cleared, because a copy of deleted data is
        // still on the device.
        reportFailure(serverDone + " and local history cleared, but a copy of it on this device could not be removed: " +
                      describeCurrent() + ". Please retry.");
        return;
    }
    deleteStatusMessage = "Deleted " + records(count) + " from the server and cleared all local history.";
}

platform::Task<void> AccountViewModel::deleteAccount()
{
    return runDeleteAccount(shared_from_this());
}

platform::Task<void> AccountViewModel::runDeleteAccount(std::shared_ptr<AccountViewModel> self)
{
    const std::shared_ptr<DatabaseManager> db = self->dbManager.get();
    if (!db) {
        self->reportFailure(std::string(startingUpText));
        co_return;
    }
    const BusyScope deleting(self->isDeletingAccount);
    self->clearResultLine();
    const auto account = co_await accountIdentity(self);
    if (!account) {
        // Account deletion was confirmed in dialogs, so its failures go to the alert, not to the
        // result line.
        self->deleteAccountAlertMessage = std::string(identityUnavailableText);
        co_return;
    }

    // The steps are only described here; runAccountDeletion carries them out. They hold the model
    // and the database by shared_ptr and the uuid by copy, so they stay usable for as long as the
    // coordinator keeps them.
    AccountDeletionCoordinator::Steps steps;
    steps.deleteServerAccount = [self, uuid = *account] {
        return self->services_.deleteServerAccount(self->serviceBaseURL_, uuid);
    };
    steps.setLocalAudioAside = [db, self] { return self->services_.setRecordingsAside(*db); };
    steps.wipeLocalDatabase = [db, self] {
        db->deleteAll();
        // Follows deleteAll in the same step, so no change is announced if clearing the database
        // throws.
        self->postRecordsChanged();
    };
    steps.wipeLocalAudioAndCaches = [db, self] { self->services_.removeDeletedCopies(*db); };

    // Stays empty when the deletion fails. The handlers below set the alert, and the code after
    // them runs just for a finished deletion.
    std::optional<AccountDeletionResult> result;
    try {
        auto deletion = self->services_.runAccountDeletion(std::move(steps));
        result = co_await std::move(deletion);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const AccountDeletionError& error) {
        self->deleteAccountAlertMessage = error.userFacingMessage();
        accountLog().error("[AccountView] account deletion failed: %{public}s", std::string(error.what()));
    } catch (...) {
        // An unexpected exception gives the user a general text, and its details go to the log
        // only. AccountDeletionError above brings its own wording for the user.
        self->deleteAccountAlertMessage = std::string(accountDeletionFallbackText);
        accountLog().error("[AccountView] account deletion failed: %{public}s", describeCurrent());
    }
    if (!result) {
        co_return;
    }
    // Keeps "Delete everything" and "Delete account" disabled from here on, through
    // canDeleteEverything().
    self->accountDeleted = true;
    // A count is given only if this run deleted the account: one row gives "Deleted your account
    // and 1 server record.", three give "3 server records".
    const std::string first = result->alreadyDeleted
                                  ? std::string("Your account was already deleted on the server.")
                                  : "Deleted your account and " + std::to_string(result->deletedRowCount) +
                                        " server record" + (result->deletedRowCount == 1 ? "" : "s") + ".";
    self->deleteStatusMessage = first + " All local data has been erased. Quit and reopen Kestrane to start fresh.";
    self->deleteIsError = false;
    accountLog().notice("[AccountView] account deleted — identity removed from this computer");
}

void AccountViewModel::submitTypedConfirmation()
{
    // Read before the alert goes: closing it may clear the field.
    const bool accepted = AccountDeletionCopy::isTypedConfirmationValid(deleteAccountTypedField.get());
    // The dialog closes and the field is emptied for a wrong word too. There is no second try in
    // place: the user gets a message on the result line and has to begin again from the button.
    showDeleteAccountTypedConfirm = false;
    deleteAccountTypedField = std::string();
    if (accepted) {
        start(deleteAccount());
        return;
    }
    reportFailure("You did not type " + std::string(AccountDeletionCopy::typedConfirmationWord) +
                  " — nothing was deleted.");
}

// Reached from the Cancel button and from Escape or the close button. It sets the same two values
// each time, so a repeated call changes nothing further.
void AccountViewModel::cancelTypedConfirmation()
{
    showDeleteAccountTypedConfirm = false;
    deleteAccountTypedField = std::string();
}

void AccountViewModel::dismissAccountAlert()
{
    // The alert is open exactly while a message is set, so clearing the message is what closes it.
    deleteAccountAlertMessage.set(std::optional<std::string>());
}

} // namespace tarnwell
