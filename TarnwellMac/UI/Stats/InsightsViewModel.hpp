#pragma once

#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/AccountIdentityGate.hpp"
#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellCore/Sync/UsageSummary.hpp"
#include "TarnwellMac/UI/Stats/CascadeHealthReading.hpp"
#include "TarnwellMac/UI/Stats/LocalSyncStatus.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

class APIClient;
class DatabaseManager;
class SyncManager;

// The Insights screen: local history statistics, the service's statistics and reachability, an
// on-demand upload, the cloud usage and cost, and the clean-up cascade's health. Nothing is kept
// between appearances. State lives on the main executor; database reads and writes run on the pool.
class InsightsViewModel : public std::enable_shared_from_this<InsightsViewModel> {
    struct Token {};

public:
    struct Environment {
        std::shared_ptr<DatabaseManager> db;
        std::shared_ptr<SyncManager> syncManager;
        std::shared_ptr<APIClient> apiClient;
        platform::Executor& mainExecutor;
        // Runs the database work; the runtime's one pool in the application.
        platform::Executor& pool;
        // Where the application says that the account's identity became readable.
        platform::NotificationCenter& notifications;
        // Whether the history may be uploaded now (the account's sync preference).
        std::function<bool()> historyUploadEnabled;
        // Whether the account's identity can be read (not while the keyring is locked).
        std::function<bool()> accountIdentityReadable;
        // The cascade's last health check.
        std::function<CascadeHealthReading()> cascadeHealth;
    };

    static std::shared_ptr<InsightsViewModel> make(Environment environment);
    InsightsViewModel(Token, Environment environment);
    InsightsViewModel(const InsightsViewModel&) = delete;
    InsightsViewModel& operator=(const InsightsViewModel&) = delete;

    // Activity.
    platform::Published<std::int64_t> totalCount{0};
    platform::Published<double> avgConfidence{0};
    platform::Published<double> correctionRate{0};
    // The records an upload would send; records without text are counted apart: those waiting
    // for their transcription, and those no upload will ever send (nothing was heard in them).
    platform::Published<std::int64_t> unsyncedCount{0};
    platform::Published<std::int64_t> awaitingTranscriptionCount{0};
    platform::Published<std::int64_t> nothingToUploadCount{0};
    // Whether the account's identity could be read at the last request that needs it: while the
    // keyring is locked the service's statistics and the usage are not asked for, and their
    // sections name the keyring instead (IdentityUnavailableError::message).
    AccountIdentityGate identity;
    // Health and sync.
    platform::Published<std::optional<ServerStats>> serverStats;
    platform::Published<LocalSyncStatus> localSyncStatus;
    platform::Published<bool> serverOnline{false};
    platform::Published<std::vector<CascadeProviderStatus>> cascadeStatuses;
    platform::Published<std::optional<platform::Dates::TimePoint>> cascadeLastChecked;
    // Usage and cost.
    platform::Published<UsageSummary::Range> range{UsageSummary::Range::today};
    platform::Published<bool> byDevice{false};
    platform::Published<std::optional<UsageSummary>> summary;
    platform::Published<bool> isLoadingUsage{false};
    platform::Published<std::optional<std::string>> loadUsageError;

    // The screen came into view: loadStats, checkServer, the cascade reading, and one usage load
    // for each of the period and the device switch (two requests). While the identity cannot be
    // read, the upload status names the keyring at once and only "/health" is asked; once the
    // application says it became readable, the check and the usage loads run again under it.
    void appear();
    // The screen went away: its own loads stop writing and it stops listening for the identity;
    // checks and uploads run to their end.
    void disappear();

    // Reads count, average confidence, correction rate, unsynced count and the count of recordings
    // awaiting transcription in that order and shows
    // each; the first failing read ends it, prints "[Insights] Load error: <error>" and leaves the
    // later values as they were.
    void loadStats();
    // Asks "/health"; only when the service answers "ok" and the identity can be read also asks
    // for its statistics (absent when that fails). The last check to end decides what is shown.
    void checkServer();
    // "Sync Now": disabled(...) without sending while the account's identity cannot be read (the
    // Account tab's keyring text) or history upload is off; otherwise syncing, then
    // completed(accepted) or error(description). With nothing to upload: completed(0), no request.
    // Records changed during the upload stay marked for upload.
    void syncNow();
    bool canSyncNow() const;
    // Asks for the usage summary of the current period and device switch; a failure shows its text
    // and keeps the last summary behind it. While the identity cannot be read nothing is asked.
    void reloadUsage();
    bool canReloadUsage() const;
    // A new period or device switch replaces its own running load with a new one.
    void setRange(UsageSummary::Range value);
    void setByDevice(bool value);

private:
    struct LocalStats;

    static platform::Task<void> readStats(std::shared_ptr<InsightsViewModel> self);
    static platform::Task<void> check(std::shared_ptr<InsightsViewModel> self);
    static platform::Task<void> upload(std::shared_ptr<InsightsViewModel> self);
    static platform::Task<void> usage(std::shared_ptr<InsightsViewModel> self);
    void showStats(const LocalStats& stats);
    void identityBecameReadable();
    platform::TaskHandle<void> start(platform::Task<void> task);
    void restartKeyed(std::optional<platform::TaskHandle<void>>& slot);

    Environment env_;
    std::optional<platform::TaskHandle<void>> appearTask_;
    std::optional<platform::TaskHandle<void>> rangeTask_;
    std::optional<platform::TaskHandle<void>> byDeviceTask_;
    platform::NotificationCenter::Observation identityObservation_;
};

} // namespace tarnwell
