/*
 * Fills the published state of the Insights screen and runs its actions. Most work goes through
 * coroutines started on the main executor; each holds the model by shared_ptr, sends database work
 * to the pool or a request to the service, and writes the published fields after its co_await.
 * Three task slots keep the loads that can be cancelled or replaced, while checks, uploads and
 * manual usage reloads run without one. Work that needs the account asks identity.open() first,
 * and a notification that the identity became readable runs the check and the usage loads again.
 */
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"
#include "TarnwellMac/App/RecordUpload.hpp"
#include "TarnwellMac/UI/Stats/InsightsText.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <exception>

namespace tarnwell {

// The four activity values as far as they could be read.
struct InsightsViewModel::LocalStats {
    // A value stays empty when its read threw or was never reached; showStats() then leaves the
    // published number alone.
    std::optional<std::int64_t> count;
    std::optional<double> average;
    std::optional<double> rate;
    std::optional<std::int64_t> unsynced;
    std::optional<std::int64_t> awaiting;
    std::optional<std::int64_t> nothingToUpload;
    std::optional<std::string> failure;

    static LocalStats read(const DatabaseManager& db)
    {
        LocalStats stats;
        // One try covers all the reads, so the first throw ends them: if correctionRate() throws,
        // count and average are set, while rate and the three counts after it stay empty.
        try {
            stats.count = db.count();
            stats.average = db.averageConfidence();
            stats.rate = db.correctionRate();
            stats.unsynced = db.unsyncedCount();
            stats.awaiting = db.awaitingTranscriptionCount();
            stats.nothingToUpload = db.nothingToUploadCount();
        } catch (...) {
            // Kept as text instead of rethrown, so the values read before the failure still reach
            // the screen.
            stats.failure = platform::describe(std::current_exception());
        }
        return stats;
    }
};

std::shared_ptr<InsightsViewModel> InsightsViewModel::make(Environment environment)
{
    // Shared ownership is required, because the actions call shared_from_this(). The private Token
    // keeps the constructor, public for make_shared, from being used in place of make().
    return std::make_shared<InsightsViewModel>(Token{}, std::move(environment));
}

// Members are initialised in declaration order, and identity is declared before env_. It therefore
// reads accountIdentityReadable before environment is moved from; swapping the two declarations
// would hand it an emptied function.
InsightsViewModel::InsightsViewModel(Token, Environment environment)
    : identity(environment.accountIdentityReadable), env_(std::move(environment))
{
}

// The returned handle is the only means used here to cancel a task; callers that drop it let the
// task run to its end.
platform::TaskHandle<void> InsightsViewModel::start(platform::Task<void> task)
{
    return platform::spawn(env_.mainExecutor, std::move(task));
}

void InsightsViewModel::appear()
{
    // Registered before the identity is first asked for, so one that becomes readable just after a
    // failed check is still reported. The callback holds a bare this, and disappear() removes it.
    identityObservation_ = env_.notifications.addObserver(
        std::string(AppNotifications::accountIdentityDidBecomeReadable), env_.mainExecutor,
        [this](const platform::Notification&) { identityBecameReadable(); });
    // Said on opening, not only after a press of "Sync Now".
    if (!identity.open()) {
        localSyncStatus = LocalSyncStatus::disabled(std::string(IdentityUnavailableError::message));
    }
    loadStats();
    checkServer();
    const CascadeHealthReading reading = env_.cascadeHealth();
    cascadeStatuses = reading.statuses;
    cascadeLastChecked = reading.lastChecked;
    // Both loads ask for the same period and device switch. Separate slots let setRange() and
    // setByDevice() each replace only their own load.
    restartKeyed(rangeTask_);
    restartKeyed(byDeviceTask_);
}

void InsightsViewModel::disappear()
{
    identityObservation_.remove();
    // A load started by reloadUsage() has no slot and is not cancelled here. Emptying the slots
    // lets the next appear() start afresh.
    for (auto* slot : {&appearTask_, &rangeTask_, &byDeviceTask_}) {
        if (*slot) {
            (*slot)->cancel();
            slot->reset();
        }
    }
}

void InsightsViewModel::loadStats()
{
    // A read still running is cancelled first, so its older numbers do not land on top of the
    // newer ones.
    if (appearTask_) {
        appearTask_->cancel();
    }
    appearTask_ = start(readStats(shared_from_this()));
}

platform::Task<void> InsightsViewModel::readStats(std::shared_ptr<InsightsViewModel> self)
{
    // The pool's work gets its own reference to the database and never touches the model, whose
    // state belongs to the main executor.
    auto work = platform::runBlocking(self->env_.pool, [db = self->env_.db] { return LocalStats::read(*db); });
    const LocalStats stats = co_await std::move(work);
    self->showStats(stats);
}

// Numbers that were not read keep their earlier value, or the initial 0 on a first load.
void InsightsViewModel::showStats(const LocalStats& stats)
{
    if (stats.count) {
        totalCount = *stats.count;
    }
    if (stats.average) {
        avgConfidence = *stats.average;
    }
    if (stats.rate) {
        correctionRate = *stats.rate;
    }
    if (stats.unsynced) {
        unsyncedCount = *stats.unsynced;
    }
    if (stats.awaiting) {
        awaitingTranscriptionCount = *stats.awaiting;
    }
    if (stats.nothingToUpload) {
        nothingToUploadCount = *stats.nothingToUpload;
    }
    // A failed read is reported only on the console; no published field carries it.
    if (stats.failure) {
        platform::Console::write("[Insights] Load error: " + *stats.failure);
    }
}

void InsightsViewModel::checkServer()
{
    start(check(shared_from_this()));
}

platform::Task<void> InsightsViewModel::check(std::shared_ptr<InsightsViewModel> self)
{
    auto health = self->env_.syncManager->checkHealth();
    // Published before the statistics are asked for, so canSyncNow() need not wait for the second
    // request.
    self->serverOnline = co_await std::move(health);
    // Without the identity the request would go out with an empty bearer.
    if (!self->serverOnline.get() || !self->identity.open()) {
        co_return;
    }
    // Stays empty when the request fails, so the assignment at the end removes older statistics
    // instead of leaving them on screen.
    std::optional<ServerStats> stats;
    try {
        auto request = self->env_.syncManager->serverStats();
        // Cancellation has to pass through: the catch-all below would swallow it, and the
        // statistics would then be cleared as if the request had failed.
        stats = co_await std::move(request);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
    }
    self->serverStats = std::move(stats);
}

// Only a running upload or an offline service blocks the button; after completed, error or
// disabled it can be pressed again. The identity and the preference are left to syncNow(), which
// can then say what is missing.
bool InsightsViewModel::canSyncNow() const
{
    return localSyncStatus.get().kind != LocalSyncStatus::Kind::syncing && serverOnline.get();
}

// The identity is checked before the preference, so when both stand in the way the keyring text is
// shown. That matters later, since identityBecameReadable() clears exactly that text.
void InsightsViewModel::syncNow()
{
    if (!identity.open()) {
        localSyncStatus = LocalSyncStatus::disabled(std::string(IdentityUnavailableError::message));
        return;
    }
    if (!env_.historyUploadEnabled()) {
        localSyncStatus = LocalSyncStatus::disabled(std::string(InsightsText::syncDisabledMessage));
        return;
    }
    // Set before the task starts, so canSyncNow() is false at once. syncNow() does not ask it
    // again, so a caller must not call this while an upload runs.
    localSyncStatus = LocalSyncStatus::syncing();
    start(upload(shared_from_this()));
}

platform::Task<void> InsightsViewModel::upload(std::shared_ptr<InsightsViewModel> self)
{
    const auto db = self->env_.db;
    // Taken before the records are read, so a deletion during the read or while the upload waits
    // falls after the mark and notDeletedSince() can take it into account.
    const DeletionLedger::Mark readMark = db->deletions().mark();
    try {
        auto read = platform::runBlocking(self->env_.pool, [db] { return db->fetchUnsynced(); });
        const std::vector<TranscriptionRecord> records = co_await std::move(read);
        if (records.empty()) {
            self->localSyncStatus = LocalSyncStatus::completed(0);
            co_return;
        }
        auto send = self->env_.syncManager->syncRecords(RecordUpload::uploadRecords(records),
                                                        RecordUpload::notDeletedSince(db, readMark));
        // A failed request throws here, before anything is marked, so the records stay unsynced
        // for the next upload.
        const SyncResponse response = co_await std::move(send);
        // Marked against the updatedAt that was read, so a record changed meanwhile goes up again.
        auto mark = platform::runBlocking(self->env_.pool, [db, records] {
            // If five records were read and one was edited during the request, four are marked.
            // The count below then includes the edited one and whatever else is waiting.
            for (const TranscriptionRecord& record : records) {
                db->markSyncedIfUnchanged(record.id, record.updatedAt);
            }
            return db->unsyncedCount();
        });
        // Written before the status, so the count is already current when the screen turns to
        // completed.
        self->unsyncedCount = co_await std::move(mark);
        self->localSyncStatus = LocalSyncStatus::completed(response.accepted);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        self->localSyncStatus = LocalSyncStatus::error(
            UserFacingError::describe(std::current_exception(), macAppLog(), "[Insights] Sync Now"));
    }
}

bool InsightsViewModel::canReloadUsage() const
{
    return !isLoadingUsage.get();
}

// Keeps no handle, so a change of period or device switch does not replace this load.
void InsightsViewModel::reloadUsage()
{
    start(usage(shared_from_this()));
}

platform::Task<void> InsightsViewModel::usage(std::shared_ptr<InsightsViewModel> self)
{
    // Returning before isLoadingUsage is set leaves no loading state behind when nothing is asked.
    if (!self->identity.open()) {
        co_return;
    }
    self->isLoadingUsage = true;
    self->loadUsageError = std::nullopt;
    try {
        // The period and the switch are read when the task runs, so a load uses the values current
        // at that moment, whichever slot it belongs to.
        auto request = self->env_.apiClient->getUsageSummary(self->range.get(), self->byDevice.get());
        self->summary = co_await std::move(request);
    } catch (const platform::CancellationError&) {
        // Replaced by a newer load of the same key, or the screen went away: that one writes.
        co_return;
    } catch (...) {
        self->loadUsageError =
            UserFacingError::describe(std::current_exception(), macAppLog(), "[Insights] loading the usage");
    }
    // Reached after success and after a shown failure. A cancelled load returns earlier, so it
    // cannot switch off the flag that its replacement has set.
    self->isLoadingUsage = false;
}

// Only a screen that named the keyring has anything to ask again.
void InsightsViewModel::identityBecameReadable()
{
    if (!identity.unavailable.get()) {
        return;
    }
    // The comparison covers kind and text, so an upload in progress, a result or the "sync is off"
    // message stays; only the keyring message goes back to idle.
    if (localSyncStatus.get() == LocalSyncStatus::disabled(std::string(IdentityUnavailableError::message))) {
        localSyncStatus = LocalSyncStatus::idle();
    }
    checkServer();
    restartKeyed(rangeTask_);
    restartKeyed(byDeviceTask_);
}

// Cancels only the load in the given slot: a new period replaces rangeTask_ and leaves a load in
// byDeviceTask_ running.
void InsightsViewModel::restartKeyed(std::optional<platform::TaskHandle<void>>& slot)
{
    if (slot) {
        slot->cancel();
    }
    slot = start(usage(shared_from_this()));
}

void InsightsViewModel::setRange(UsageSummary::Range value)
{
    // Choosing the value already set sends no request and leaves a running load alone.
    if (value == range.get()) {
        return;
    }
    range = value;
    restartKeyed(rangeTask_);
}

void InsightsViewModel::setByDevice(bool value)
{
    if (value == byDevice.get()) {
        return;
    }
    // Stored before the restart, because usage() takes the switch from the model and not as an
    // argument.
    byDevice = value;
    restartKeyed(byDeviceTask_);
}

} // namespace tarnwell
