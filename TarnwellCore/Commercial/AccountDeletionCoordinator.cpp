/*
 * Runs an account deletion as a fixed chain: run awaits or calls one step after another, and a
 * thrown error ends it. The helpers turn the failure of their step into an AccountDeletionError,
 * except severLinks, which logs it and goes on; in the two awaited steps a cancellation passes
 * through unwrapped. The only thing handed from one step to another is the restore action, which
 * stopHistorySync creates and deleteOnServer calls on failure.
 */
#include "TarnwellCore/Commercial/AccountDeletionCoordinator.hpp"

#include <chrono>
#include <exception>

#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellCore/Commercial/AccountDeletionError.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

namespace tarnwell::AccountDeletionCoordinator {
namespace {

const platform::Logger& deletionLog()
{
    static const platform::Logger logger("com.tarnwell.core", "account-deletion");
    return logger;
}

std::int64_t nowMilliseconds()
{
    const auto now = platform::SystemClock::shared().wallNow();
    // The cast drops the part below a millisecond: 1,234,567 microseconds become 1234.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::optional<std::string> routingIdentity()
{
    const auto config = AIProxyRouting::config();
    return config ? std::optional(config->bearerUUID) : std::nullopt;
}

// Steps 1 and 2: the server account goes first; on failure the preference comes back.
platform::Task<AccountDeletionResult> deleteOnServer(const Steps& steps, const std::function<void()>& restore)
{
    try {
        auto deleting = steps.deleteServerAccount();
        co_return co_await std::move(deleting);
    } catch (const platform::CancellationError&) {
        // A cancelled deletion also puts the preference back, but keeps its own type, so the
        // caller can tell it from serverDeleteFailed.
        restore();
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        restore();
        deletionLog().error("[AccountDeletion] server DELETE failed — aborting, nothing wiped locally, history-sync "
                            "preference restored: %{public}s",
                            platform::describe(error));
        throw AccountDeletionError::serverDeleteFailed(error);
    }
}

platform::Task<void> severLinks(const Steps& steps)
{
    try {
        auto severing = steps.severLinkState();
        co_await std::move(severing);
    } catch (const platform::CancellationError&) {
        // Leaves run before the local wipe. The upload preference stays off, since restore is not
        // called once the server deletion has returned.
        throw;
    } catch (...) {
        deletionLog().error("[AccountDeletion] link/beacon cleanup failed (non-fatal, continuing): %{public}s",
                            platform::describe(std::current_exception()));
    }
}

// The recordings go aside first, so that a kill before the records go leaves the next start a
// deletion to finish, not recordings to take in again.
void wipeDatabase(const Steps& steps)
{
    // Stays empty until the recordings have been moved, so the handler can tell which of the two
    // calls threw.
    std::function<void()> putBack;
    try {
        putBack = steps.setLocalAudioAside();
        steps.wipeLocalDatabase();
    } catch (...) {
        const auto error = std::current_exception();
        // Set means that the move worked and the database wipe threw, so the recordings must
        // rejoin the records that are still there. Empty means that the move itself threw and
        // there is nothing to put back.
        if (putBack) {
            putBack();
        }
        deletionLog().error("[AccountDeletion] local DB wipe failed — Keychain UUID left intact for retry: %{public}s",
                            platform::describe(error));
        throw AccountDeletionError::localDatabaseWipeFailed(error);
    }
}

void wipeCopies(const Steps& steps)
{
    try {
        // There is no way back at this point: the records are already gone, so a failure leaves
        // the recordings where they were set aside.
        steps.wipeLocalAudioAndCaches();
    } catch (...) {
        const auto error = std::current_exception();
        deletionLog().error("[AccountDeletion] local copies of the history left — Keychain UUID left intact for retry: "
                            "%{public}s",
                            platform::describe(error));
        throw AccountDeletionError::localCopiesRemovalFailed(error);
    }
}

} // namespace

std::function<void()> stopHistorySync()
{
    const auto identity = routingIdentity();
    if (!identity) {
        return [] {};
    }
    // Both values must be read before setEnabled overwrites them below.
    const bool wasEnabled = SyncPreferenceStore::isEnabled(*identity);
    const std::int64_t wasUpdatedAt = SyncPreferenceStore::updatedAt(*identity);
    SyncPreferenceStore::setEnabled(false, nowMilliseconds(), *identity);
    // The identity is captured by value, so the action restores the same identity's preference
    // even if the routing has changed by then. It also writes the old time: enabled at 1000 and
    // switched off at 5000 comes back as enabled at 1000.
    return [identity = *identity, wasEnabled, wasUpdatedAt] {
        SyncPreferenceStore::setEnabled(wasEnabled, wasUpdatedAt, identity);
    };
}

platform::Task<void> severLinkState()
{
    LinkBeaconKeychainService::deleteBeacon();
    LinkBeaconKeychainService::clearLastRedeemedToken();
    // Nothing is awaited here; this statement is what makes the function a coroutine, so that it
    // fits a step returning a Task.
    co_return;
}

void clearCommercialDefaults(platform::UserDefaults& standard)
{
    const auto identity = routingIdentity();
    if (const auto suite = platform::UserDefaults::suite(SyncPreferenceStore::suiteName)) {
        suite->removePersistentDomain();
    }
    // This flag lies in `standard`, not in the suite, so emptying the suite does not reach it.
    standard.remove(historyPullDoneKey);
    if (identity) {
        // The emptied suite must still say that this identity's history stays on this computer.
        SyncPreferenceStore::setEnabled(false, nowMilliseconds(), *identity);
    }
}

// The steps are taken by value and so live in the coroutine frame. The helper coroutines hold only
// references to them, which stay valid because run awaits each helper before it returns.
platform::Task<AccountDeletionResult> run(Steps steps)
{
    const std::function<void()> restore = steps.stopHistorySync();
    auto deleting = deleteOnServer(steps, restore);
    const AccountDeletionResult result = co_await std::move(deleting);
    deletionLog().notice("[AccountDeletion] server DELETE ok — rows=%{public}ld alreadyDeleted=%{public}s",
                         result.deletedRowCount, result.alreadyDeleted ? "true" : "false");
    auto severing = severLinks(steps);
    co_await std::move(severing);
    // From here on the preference stays off: the server no longer holds this history.
    wipeDatabase(steps);
    wipeCopies(steps);
    steps.clearCommercialDefaults();
    // This step reports failure by its return value instead of an exception, so the error thrown
    // below carries no underlying one.
    if (!steps.deleteKeychainUUID()) {
        deletionLog().error(
            "[AccountDeletion] Keychain UUID delete FAILED — next launch would re-register the same identity");
        throw AccountDeletionError::keychainDeleteFailed();
    }
    deletionLog().notice("[AccountDeletion] complete — identity removed from this device");
    co_return result;
}

} // namespace tarnwell::AccountDeletionCoordinator
