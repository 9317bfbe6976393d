#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/BYOKProvider.hpp"
#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"
#include "TarnwellMac/UI/Settings/AccountServices.hpp"
#include "TarnwellMac/UI/Settings/ChangeAction.hpp"
#include "TarnwellMac/UI/Settings/ConfirmationPrompt.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkModel.hpp"
#include "TarnwellMac/UI/Settings/KeyEntryRowModel.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The Account tab: the user's own provider keys and the direct-routing switch, the history-sync
// switch, the two history deletions and the account deletion with its confirmations, and the
// shared "Working…" row and result line. The screen keeps nothing of its own: keys live in the
// keychain, switches in the activation flags and the sync preference, and each server call makes
// a client of its own with the device identity as token.
//
// Lives on the main executor: every field is written there, every operation is a task run there.
// The keychain and the stores behind it are read on the pool, never on the main executor, which a
// slow keyring would freeze: the screen shows what it knows and updates when a read ends.
// Operations keep the model alive until they end.
class AccountViewModel : public std::enable_shared_from_this<AccountViewModel> {
public:
    static constexpr std::string_view statusUpdatedText = "Status updated";
    static constexpr std::string_view startingUpText = "App is still starting up. Try again in a moment.";
    static constexpr std::string_view syncFailedPrefix = "Failed to update sync setting: ";
    static constexpr std::string_view serverHistoryFailedPrefix = "Failed to delete server history: ";
    static constexpr std::string_view everythingServerFailedPrefix =
        "Failed to delete server history. Nothing was deleted locally. ";
    static constexpr std::string_view accountDeletionFallbackText =
        "Couldn't reach the server. Check your connection and try again. Nothing was deleted on this device.";
    // The account operations' refusal while the device identity cannot be read.
    static constexpr std::string_view identityUnavailableText = IdentityUnavailableError::message;
    static constexpr std::string_view keyringNote =
        "Keys are stored in your desktop keyring on this computer. They are not synced to your other devices.";
    static constexpr std::string_view fileNotePrefix = "No desktop keyring answered, so keys are stored in ";
    static constexpr std::string_view fileNoteSuffix =
        ", a file only your user can read. They are not synced to your other devices.";
    static constexpr std::string_view secondIdentityPrefix = "A second device identity was found in ";
    static constexpr std::string_view secondIdentitySuffix =
        ", left there by an earlier version. This computer uses the identity in your desktop keyring; the other one "
        "stays in that file, unchanged, so that neither account is lost. Keep the file if you may need that account.";

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        // Where the keychain and the stores are read.
        platform::Executor& pool;
        platform::NotificationCenter& notifications;
        // Where the key rows copy keys to.
        platform::Pasteboard& pasteboard;
        // The application's history database: absent until the start-up has opened it.
        platform::Published<std::shared_ptr<DatabaseManager>>& database;
        // The service's own API.
        std::string serviceBaseURL;
        // Where the own-key probes go.
        CloudHosts providerHosts = {};
        // The stores and the service behind the screen.
        AccountServices services;
    };

    static std::shared_ptr<AccountViewModel> make(Environment environment);

    // Follows the application's database.
    platform::Published<std::shared_ptr<DatabaseManager>> dbManager;
    platform::Published<std::string> groqKeyField;
    platform::Published<std::string> geminiKeyField;
    platform::Published<bool> groqRevealed{false};
    platform::Published<bool> geminiRevealed{false};
    platform::Published<std::optional<BYOKValidationResult>> groqStatus;
    platform::Published<std::optional<BYOKValidationResult>> geminiStatus;
    platform::Published<bool> byokEnabled{false};
    platform::Published<bool> isValidatingGroq{false};
    platform::Published<bool> isValidatingGemini{false};
    platform::Published<bool> syncEnabled{true};
    platform::Published<bool> isTogglingSync{false};
    platform::Published<bool> isDeletingEverything{false};
    platform::Published<bool> isDeletingServerOnly{false};
    platform::Published<std::optional<std::string>> deleteStatusMessage;
    platform::Published<bool> deleteIsError{false};
    platform::Published<bool> showDeleteEverythingConfirm{false};
    platform::Published<bool> showDeleteServerOnlyConfirm{false};
    platform::Published<bool> showDeleteAccountConfirm{false};
    platform::Published<bool> showDeleteAccountTypedConfirm{false};
    platform::Published<std::string> deleteAccountTypedField;
    platform::Published<bool> isDeletingAccount{false};
    // The "Account not deleted" alert is up while this is set.
    platform::Published<std::optional<std::string>> deleteAccountAlertMessage;
    // Only ever goes from false to true.
    platform::Published<bool> accountDeleted{false};
    platform::Published<bool> isRefreshingStatus{false};
    platform::Published<std::optional<std::string>> statusRefreshMessage;
    // The keychain could not be read for that key's row, so a stored key may be hidden.
    platform::Published<bool> groqKeyLocked{false};
    platform::Published<bool> geminiKeyLocked{false};
    // Says where a device identity other than the keyring's was found and kept; none while there is
    // none; left as it was while the keyring cannot be read to tell.
    platform::Published<std::optional<std::string>> secondIdentityNote;

    // The confirmations over their dialogs' flags. Confirming the first two starts their deletion;
    // "Continue" of the account's brings up the typed confirmation with an empty field.
    ConfirmationPrompt deleteServerOnlyPrompt;
    ConfirmationPrompt deleteEverythingPrompt;
    ConfirmationPrompt deleteAccountPrompt;

    // Where keys are kept on this computer: keyringNote, or the file store's note with its path.
    std::string keyStorageNote() const;

    // Both statuses are `valid`: the direct-routing switch may be used.
    bool bothKeysValid() const;
    // The enabled rules of the three deletion buttons: none while any deletion runs; the two that
    // clear this computer also not before the database is open nor after the account is gone.
    bool canDeleteFromServerOnly() const;
    bool canDeleteEverything() const;
    bool canDeleteAccount() const;
    // One of the sync update and the three deletions runs: the group shows "Working…".
    bool isWorking() const;

    // The row of one provider's key over this screen's fields; its "Validate" starts that
    // provider's validation.
    std::unique_ptr<KeyEntryRowModel> makeKeyRow(BYOKProvider provider);

    // The linked devices section's model, over the same service as the screen.
    std::shared_ptr<DeviceLinkModel> makeDeviceLinkModel() const;
    // Where the screen's sections run their tasks and time their steps.
    platform::Executor& mainExecutor() const { return mainExecutor_; }
    platform::Clock& clock() const { return clock_; }

    // The screen came on: starts a status refresh (a load) that ends when the screen goes.
    void appear();
    void disappear();
    // Starts an operation's task on the main executor.
    void start(platform::Task<void> task);

    // Reads the stores on the pool, then shows them: the switches from the activation flags and the
    // sync preference, then each stored key into its row, marked valid without a probe, and the
    // second identity's note. A missing key leaves its row as it was. A keychain that cannot be
    // read marks the rows locked and leaves the own-keys switch's action unrun, so the mode in
    // force stays; the sync switch and the note are left alone while the identity cannot be read,
    // the switch also while an update of it is in flight. Never fails.
    platform::Task<void> loadState();
    // Returns at once while a refresh runs or once the model is gone; else loads and shows
    // statusUpdatedText.
    platform::Task<void> refreshStatus();

    // Probes the trimmed key (nothing for a blank one) and shows the result; stores the trimmed key
    // for every result but `invalid`, which leaves any stored key in place. Touches neither the
    // switch nor the routing.
    platform::Task<void> validateGroq();
    platform::Task<void> validateGemini();
    // The direct-routing switch's change action: turns own keys on (refused, switching back off,
    // unless both keys are valid) or off, then configures routing for the identity in that mode
    // once it is read.
    void persistToggle();
    // The sync switch's change action: sends the switch's value and keeps what the service answers
    // (switch and local preference). On failure the switch shows the stored preference, the one in
    // force, without sending it again, and the result line says why; nothing is stored. Without a
    // readable identity nothing is sent: the switch goes back and the line says why.
    platform::Task<void> onSyncToggleChange();

    // All three refuse without the account's (stored) identity, changing nothing anywhere: an
    // identity made for this run only would delete nothing of the account's, yet clear this
    // computer.
    // The server history only; the result line reports the count or the failure.
    platform::Task<void> deleteFromServerOnly();
    // The server history, then this computer's (eraseLocalHistory), only after the server's
    // succeeded; refused while the database is absent. Once the database is cleared, the records
    // change notice is posted so that the history screens empty at once.
    platform::Task<void> deleteEverything();
    // The account through the deletion coordinator (server first, then this computer); success
    // sets accountDeleted and the green line and posts the records change notice, failure the
    // alert. Refused while the database is absent.
    platform::Task<void> deleteAccount();

    // "Delete Account" of the typed confirmation: the typed word starts the deletion, anything
    // else only sets the red line. The field is emptied either way.
    void submitTypedConfirmation();
    void cancelTypedConfirmation();
    void dismissAccountAlert();

private:
    struct StoredState;

    explicit AccountViewModel(Environment environment);

    static platform::Task<void> runLoadState(std::shared_ptr<AccountViewModel> self);
    static StoredState readStoredState(const AccountServices& services);
    void showStoredState(const StoredState& stored);
    static platform::Task<void> routeForOwnKeys(std::shared_ptr<AccountViewModel> self);

    static platform::Task<void> runRefreshStatus(std::weak_ptr<AccountViewModel> weak);
    static platform::Task<void> runValidation(std::shared_ptr<AccountViewModel> self, BYOKProvider provider);
    static platform::Task<void> runSyncChange(std::shared_ptr<AccountViewModel> self);
    static platform::Task<void> runDeleteFromServerOnly(std::shared_ptr<AccountViewModel> self);
    static platform::Task<void> runDeleteEverything(std::shared_ptr<AccountViewModel> self);
    // After the server deleted `count` records: sets the recordings aside, empties the database
    // (putting the recordings back when it fails), then removes what is left of the history (see
    // HistoryErasure). The result line says which step failed, or that all went.
    void eraseLocalHistory(DatabaseManager& db, std::int64_t count);
    static platform::Task<void> runDeleteAccount(std::shared_ptr<AccountViewModel> self);

    // Shows a key as read; whether a stored key is hidden because the keychain could not be read.
    bool showKey(BYOKProvider provider, const BYOKKeyRead& read);
    // The account's identity, read on the pool; none (logged) while only a run identity is at hand.
    static platform::Task<std::optional<std::string>> accountIdentity(std::shared_ptr<AccountViewModel> self);
    void reportFailure(std::string text);
    void clearResultLine();
    // A history deletion's start: clears the result line and reads the account's identity; without
    // one the line says why.
    static platform::Task<std::optional<std::string>> historyDeletionIdentity(std::shared_ptr<AccountViewModel> self);
    // The server history's deletion under `account`: the count, or none once the result line shows
    // `failurePrefix` and the failure. Cancellation passes through.
    static platform::Task<std::optional<std::int64_t>>
    deleteServerHistory(std::shared_ptr<AccountViewModel> self, std::string account, std::string_view failurePrefix);
    void postRecordsChanged() const;

    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    platform::Executor& pool_;
    platform::NotificationCenter& notifications_;
    platform::Pasteboard& pasteboard_;
    std::string serviceBaseURL_;
    CloudHosts providerHosts_;
    AccountServices services_;
    platform::Published<std::shared_ptr<DatabaseManager>>::Subscription databaseSubscription_;
    platform::NotificationCenter::Observation identityObservation_;
    ChangeAction<bool> byokChange_;
    ChangeAction<bool> syncChange_;
    std::optional<platform::TaskHandle<void>> appearance_;
};

} // namespace tarnwell
