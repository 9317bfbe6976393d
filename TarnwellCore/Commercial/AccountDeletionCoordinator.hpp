#pragma once

#include <functional>
#include <string_view>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Sync/AccountDeletionResult.hpp"

// Deletes the account: first on the server, then everything this computer holds, in an order that
// never wipes local data while the server account still exists and keeps the device identity until
// the local wipe succeeded, so that a failed deletion can be run again. Keeps no state; logs to
// category "account-deletion".
namespace tarnwell::AccountDeletionCoordinator {

// Standard user-defaults flag: the account's history was pulled to this installation once.
inline constexpr std::string_view historyPullDoneKey = "commercialHistoryPullDone";

// Turns history upload off for the routing identity and returns the action that puts the earlier
// preference back. Without provider routing it changes nothing and the action does nothing.
std::function<void()> stopHistorySync();
// Deletes the link beacon item and forgets the redeemed token. Never throws.
platform::Task<void> severLinkState();
// Empties the suite "com.kestrane.commercial", removes historyPullDoneKey from `standard`, and
// stores history upload as off for the routing identity, if any.
void clearCommercialDefaults(platform::UserDefaults& standard = platform::UserDefaults::standard());

// The eight steps, run in this order. The caller supplies the server deletion and the three local
// ones; the others default to the functions above and to removing the keychain identity.
struct Steps {
    std::function<std::function<void()>()> stopHistorySync = &AccountDeletionCoordinator::stopHistorySync;
    std::function<platform::Task<AccountDeletionResult>()> deleteServerAccount;
    std::function<platform::Task<void>()> severLinkState = &AccountDeletionCoordinator::severLinkState;
    // Takes the recordings out of the next start's reach before their records go, and returns
    // the action that puts them back. Throws when they cannot be moved (nothing moved then).
    std::function<std::function<void()>()> setLocalAudioAside;
    // Throws when the history database could not be emptied.
    std::function<void()> wipeLocalDatabase;
    // Removes the recordings set aside and the copies of the history; throws when one is left.
    std::function<void()> wipeLocalAudioAndCaches;
    std::function<void()> clearCommercialDefaults = [] { AccountDeletionCoordinator::clearCommercialDefaults(); };
    // True when the identity is gone.
    std::function<bool()> deleteKeychainUUID = [] { return KeychainManager::deleteCommercialUUID(); };
};

// Runs the steps and returns the server's result. Throws AccountDeletionError:
// serverDeleteFailed (after restoring the upload preference; nothing local touched),
// localDatabaseWipeFailed (the recordings could not be set aside, or the database could not be
// emptied and they were put back; defaults and identity untouched, upload stays off),
// localCopiesRemovalFailed (the history is empty, but a copy of it is left; defaults and identity
// untouched), or keychainDeleteFailed (everything else done). A failed link cleanup is logged and
// passed over.
platform::Task<AccountDeletionResult> run(Steps steps);

} // namespace tarnwell::AccountDeletionCoordinator
