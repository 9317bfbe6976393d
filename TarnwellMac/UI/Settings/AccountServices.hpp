#pragma once

#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/AccountDeletionCoordinator.hpp"
#include "TarnwellCore/Commercial/BYOKKeyRead.hpp"
#include "TarnwellCore/Commercial/BYOKProvider.hpp"
#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"
#include "TarnwellCore/Commercial/DeviceIdentity.hpp"
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"
#include "TarnwellCore/Sync/AIProxyConfig.hpp"
#include "TarnwellCore/Sync/AccountDeletionResult.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"
#include "TarnwellCore/Sync/SyncPreference.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwell {

class DatabaseManager;

// What the Account tab reads and changes outside its own fields, one seam each, so that its model
// runs over fakes as well as over this computer's stores and the service. `system()` is the
// application's: the keychain, the settings suites, the provider routing, the audio folder and the
// service's API over HTTP.
struct AccountServices {
    // The device identity; never fails, and only a `stored` one is the account's.
    std::function<DeviceIdentity()> commercialIdentity;
    // The account's stored identity; throws IdentityUnavailableError while it cannot be read.
    std::function<std::string()> accountUUID;

    // A provider's own key as the keychain holds it, and storing one (the key as given).
    std::function<BYOKKeyRead(BYOKProvider provider)> readKey;
    std::function<void(const std::string& key, BYOKProvider provider)> storeKey;
    // Probes a key with its provider at `hosts`; fails only when cancelled.
    std::function<platform::Task<BYOKValidationResult>(std::string key, BYOKProvider provider, CloudHosts hosts)>
        validateKey;

    // The own-keys switch as stored, and storing it.
    std::function<bool()> isOwnKeysActive;
    std::function<void(bool active)> setOwnKeysActive;
    // Configures provider routing for the identity in the own-keys mode now stored and returns the
    // routing in force afterwards. Never fails.
    std::function<std::optional<AIProxyConfig>(const platform::Url& server, const DeviceIdentity& identity)>
        configureRouting;

    // The identity's stored history-sync preference, and storing the service's answer.
    std::function<bool(const std::string& uuid)> isSyncEnabled;
    std::function<void(const SyncPreference& kept, const std::string& uuid)> storeSyncPreference;

    // The service's account routes, each under the identity as bearer: the preference it kept, the
    // count of history records deleted, the account deletion's counts. Each throws the transport or
    // server error.
    std::function<platform::Task<SyncPreference>(std::string baseURL, std::string uuid, bool enabled)>
        sendSyncPreference;
    std::function<platform::Task<std::int64_t>(std::string baseURL, std::string uuid)> deleteServerHistory;
    std::function<platform::Task<AccountDeletionResult>(std::string baseURL, std::string uuid)> deleteServerAccount;
    // Runs an account deletion's steps (see AccountDeletionCoordinator::run).
    std::function<platform::Task<AccountDeletionResult>(AccountDeletionCoordinator::Steps steps)> runAccountDeletion;

    // Sets every recording out of the next start's reach before the records of `db` go, naming
    // them, and returns the action that puts them back; throws when they cannot be moved (see
    // HistoryErasure).
    std::function<std::function<void()>(DatabaseManager& db)> setRecordingsAside;
    // Once every record is deleted: removes what is left of them, the recordings set aside and
    // the database's copies; throws when one is left (see HistoryErasure::removeCopies).
    std::function<void(DatabaseManager& db)> removeDeletedCopies;
    // The file keys are kept in when no desktop keyring answered; none while a keyring keeps them.
    std::function<std::optional<std::filesystem::path>()> keyFile;
    // While a keyring keeps the keys: a file store left beside it that holds a device identity
    // other than `uuid` (the one the keyring holds), which the start's move keeps there rather than
    // overwrite either; none when there is none.
    std::function<std::optional<std::filesystem::path>(const std::string& uuid)> otherIdentityFile;
    // The linked devices section's client; must outlive every model made over it.
    std::reference_wrapper<const DeviceLinkService> deviceLinks;

    // The application's services, as above.
    static AccountServices system();
};

} // namespace tarnwell
