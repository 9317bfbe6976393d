#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "Platform/Runtime/WorkInFlight.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/AccountDeletionCoordinator.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/IdentityHooks.hpp"
#include "TarnwellMac/App/ServiceBaseURL.hpp"
#include "TarnwellMac/App/ShellServices.hpp"
#include "TarnwellMac/App/SpeechModelLoader.hpp"
#include "TarnwellMac/App/SpeechModelStartup.hpp"
#include "TarnwellMac/Training/TrainingOrchestrator.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The application object: the state the windows and the start-up share, and the start-up itself.
// A front end makes one, calls start() on the main executor when its main window first shows, and
// reads the published state: the content view once `dbManager`, `syncManager` and `apiClient` are
// set, the start-up error view once `initError` is set, a loading view before. Everything here
// runs on the main executor, except the passes that say otherwise.
class TarnwellMacApp final : public std::enable_shared_from_this<TarnwellMacApp> {
    struct Token {};

public:
    static constexpr std::string_view dataFolderName = "Kestrane";
    static constexpr std::string_view databaseFileName = "kestrane.sqlite";
    static constexpr std::string_view installIdKey = "deviceInstallUUID";
    static constexpr std::string_view repairDoneKey = "tarnwell.mac.groq-sync-repair.v1-done";
    static constexpr std::string_view retainAudioKey = "retainAudioForTraining";
    static constexpr std::string_view historyPullDoneKey = AccountDeletionCoordinator::historyPullDoneKey;
    static constexpr std::chrono::seconds hourlyTickInterval{3600};
    static constexpr std::chrono::seconds hourlyTickTolerance{360};
    static constexpr std::chrono::seconds firstRetryDelay{5};
    static constexpr int recordingRetentionDays = 30;
    // What a press shows while the start-up opens the history, before dictation can keep anything.
    static constexpr std::string_view historyOpeningMessage = "The history is still opening: try again in a moment";

    struct Environment {
        platform::Executor& mainExecutor;
        // Runs the work that the main executor must not wait for (hourly tick, online retry).
        platform::Executor& backgroundExecutor;
        platform::Clock& clock;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        platform::Accessibility& accessibility;
        UsageTracker& usage;
        SpeechModelLoader& modelLoader;
        std::shared_ptr<DictationManager> dictation;
        ShellServices services;
        std::string serverURL = ServiceBaseURL::current();
        std::filesystem::path applicationSupport = platform::Paths::applicationSupport();
    };

    static std::shared_ptr<TarnwellMacApp> make(Environment environment);
    TarnwellMacApp(Token, Environment environment);
    TarnwellMacApp(const TarnwellMacApp&) = delete;
    TarnwellMacApp& operator=(const TarnwellMacApp&) = delete;

    // What the main window shows (see the class comment).
    platform::Published<std::shared_ptr<DatabaseManager>> dbManager;
    platform::Published<std::shared_ptr<SyncManager>> syncManager;
    platform::Published<std::shared_ptr<APIClient>> apiClient;
    platform::Published<std::optional<std::string>> initError;

    DictationManager& dictation() const { return *env_.dictation; }
    // The training shell, made on first use with its own client (none when the address does not parse).
    TrainingOrchestrator& orchestrator();
    const std::string& serverURL() const { return env_.serverURL; }
    const std::string& deviceToken() const { return deviceToken_; }

    // The main window's first showing: registers the hotkey, then starts the start-up as a task of
    // its own, which runs to its end whatever becomes of the window. The handle is for tests.
    platform::TaskHandle<void> start();
    // After a start-up that the data folder or the database stopped (initError is set): clears
    // initError, so the window shows its loading view again, and runs the start-up once more. Does
    // nothing, and returns no handle, while initError is not set. The handle is for tests.
    std::optional<platform::TaskHandle<void>> retryStart();

    // Returns once no opening of the history is under way on the background executor, which is
    // never joined: the end calls it once the main executor is closed, so that no opening runs on
    // under the process's end. An opening waits up to SQLite's busy timeout for each lock another
    // program holds; so does this wait. Blocks.
    void waitForHistoryOpening() const;

    // The start-up sequence. Only the data folder and the database can stop it (initError is set,
    // dictation refuses with a message; a database another program holds longer than SQLite's busy
    // timeout is named with what to do); every later failure is logged and swallowed, and nothing
    // here waits for the network or the database. Until the database is open a press shows
    // historyOpeningMessage. Never throws.
    platform::Task<void> initialize();

    // One hourly maintenance pass: upload, both retry passes, then the 30-day recording clean-up
    // unless recordings are kept for training. Runs on the background executor.
    platform::Task<void> hourlyTick();

    // The hooks' context; its `identityReadable` takes the stored identity up.
    IdentityHooks::Context identityContext() const;
    // Starts the account work (usage under the identity, registration and link beacon, preference
    // refresh, history pull) once, when the stored identity can be read; before that each step is
    // skipped with one line, once per run. Routing follows the identity on every call. The keyring
    // is read on the background executor, never on the main one; the work starts when the read
    // ends. Called by the start-up and on the hourly tick; main executor.
    void takeUpIdentityIfReadable();
    // The same for an identity already read; a run identity is only routed. Main executor.
    void takeUpIdentity(const DeviceIdentity& identity);
    // A re-read found the account's identity readable again (the keyring was unlocked): routing is
    // set up for it as on activation, the account work starts if it has not, and the retry passes
    // start for the dictations kept meanwhile. Main executor.
    void identityBecameReadable(const DeviceIdentity& identity);
    // The start-up's upload-preference refresh; for tests and shutdown.
    const std::optional<platform::TaskHandle<void>>& preferenceRefresh() const { return preferenceRefresh_; }

private:
    // takeUpIdentityIfReadable past its checks: the read, then what follows it.
    static platform::Task<void> readAndTakeUpIdentity(std::shared_ptr<TarnwellMacApp> self);
    // Start-up steps, in order.
    std::filesystem::path historyPath() const;
    // Creates the data folder and opens the history on the background executor, waiting there up to
    // SQLite's busy timeout for another program that holds the file. Throws what either throws.
    platform::Task<std::shared_ptr<DatabaseManager>> openHistory() const;
    // initError's words for what stopped the start: for a history file another program held longer
    // than the busy timeout, which file it is and what to do; else the error's description.
    std::string startFailure(const std::exception_ptr& error) const;
    std::string installIdentifier();
    void configureUsage(const std::string& deviceId);
    bool runRepairOnce(DatabaseManager& db);
    // The prompt download (again each time the identity becomes readable) and the weekly reports.
    void startPromptAndWeekly(const std::shared_ptr<APIClient>& client);
    // Logs whether accessibility is there once the bus has answered; the start does not wait for it.
    static platform::Task<void> checkAccessibility(platform::Accessibility& accessibility);
    // Before the recorder is handed over, so that no write of this run passes for an interrupted one.
    void adoptInterruptedRecordings(DatabaseManager& db);
    void logRecordingsSummary() const;
    void scheduleHourlyTick();
    void observeRecordsAndNetwork();
    void scheduleFirstRetry();
    void configureDictation(const std::shared_ptr<DatabaseManager>& db);
    void startModel();
    void startAccountWork(const std::shared_ptr<DatabaseManager>& db);
    void logSkippedAccountWork();
    void startHistoryPull(const std::shared_ptr<DatabaseManager>& db, const std::string& uuid);
    void failStartup(const std::string& message);

    platform::Task<void> retryPasses() const;
    // Both retry passes, on the background executor, not awaited.
    void startRetryPasses();
    platform::Task<void> historyPull(std::shared_ptr<DatabaseManager> db, std::string uuid);
    SpeechModelStartup::Context modelContext() const;
    // Detached work on the main executor; a failure is reported under `name`.
    void spawnOnMain(std::string name, platform::Task<void> task);

    Environment env_;
    const std::string deviceToken_;
    std::unique_ptr<TrainingOrchestrator> orchestrator_;
    platform::TimerHandle autoSyncTimer_;
    std::optional<platform::TaskHandle<void>> preferenceRefresh_;
    // Set by the start-up for the account work, which waits for a readable identity.
    std::shared_ptr<DatabaseManager> accountDb_;
    bool identityTakenUp_ = false;
    bool skippedAccountWorkLogged_ = false;
    std::vector<platform::NotificationCenter::Observation> observations_;
    platform::WorkInFlight historyOpenings_;
};

} // namespace tarnwell
