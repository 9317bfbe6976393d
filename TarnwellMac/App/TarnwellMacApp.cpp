/*
 * Brings the app up as a task spawned on the main executor: the history database opens on the
 * background pool, then the client, uploader, observers, timers, dictation, speech model and
 * account work are set up in that order. start() and retryStart() both run initialize(); a failed
 * opening ends in failStartup(), whose initError is what lets retryStart() run it again. Account
 * work waits for a stored device identity: the start-up read, the hourly tick and the identity
 * hooks lead to takeUpIdentity(), which acts on the first stored one. Timer and notification
 * callbacks hold the app weakly.
 */
#include "TarnwellMac/App/TarnwellMacApp.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/InterruptedRecordings.hpp"
#include "TarnwellCore/Commercial/ServiceDeviceValues.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace tarnwell {
namespace {

// Counts the direct entries of the folder, subfolders included but not entered. Any error makes
// the result 0, even midway: three entries read and then a failure gives 0, not 3, and so does a
// missing folder.
long countEntries(const std::filesystem::path& folder)
{
    std::error_code error;
    long count = 0;
    // The error_code overloads report failures through error instead of throwing, so a log line
    // that needs this count cannot end the start-up.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return error ? 0 : count;
}

// Takes the handle by value: spawnStartUp() returns long before the start-up ends, and the
// coroutine frame needs its own copy to wait on.
platform::Task<void> waitFor(platform::TaskHandle<void> running)
{
    co_await running.value();
}

// Spawns the start-up as a task of its own: the handle ends with it, or at once when cancelled,
// while the start-up runs on to its end.
platform::TaskHandle<void> spawnStartUp(platform::Executor& main, platform::Clock& clock, platform::Task<void> startUp)
{
    const auto running = platform::spawn(main, std::move(startUp), clock);
    return platform::spawn(main, waitFor(running), clock);
}

// The client, id and events are parameters by value, so the coroutine frame owns them for as long
// as the request runs, after the callback that made the task has returned.
platform::Task<void> reportUsage(std::shared_ptr<APIClient> client, std::string deviceId,
                                 std::vector<UsageTracker::Event> events)
{
    co_await client->reportUsage(std::move(deviceId), std::move(events));
}

} // namespace

// The app has to be owned by a shared_ptr: initialize(), hourlyTick() and historyPull() call
// shared_from_this(), which throws on an object that no shared_ptr owns.
std::shared_ptr<TarnwellMacApp> TarnwellMacApp::make(Environment environment)
{
    return std::make_shared<TarnwellMacApp>(Token{}, std::move(environment));
}

TarnwellMacApp::TarnwellMacApp(Token, Environment environment) : env_(std::move(environment)), deviceToken_() {}

// Built on the first call and kept for later ones. When the service address does not parse, the
// orchestrator gets a null client but still the address, token and support folder.
TrainingOrchestrator& TarnwellMacApp::orchestrator()
{
    if (!orchestrator_) {
        std::shared_ptr<APIClient> client;
        if (platform::Url::parse(env_.serverURL)) {
            client = std::make_shared<APIClient>(env_.serverURL, deviceToken_);
        }
        orchestrator_ = std::make_unique<TrainingOrchestrator>(std::move(client), env_.serverURL, deviceToken_,
                                                               env_.applicationSupport);
    }
    return *orchestrator_;
}

platform::TaskHandle<void> TarnwellMacApp::start()
{
    // The shortcut is set up before the history opens; a dictation started with it in between
    // meets the refusal that initialize() puts in place.
    env_.dictation->setupShortcut();
    return spawnStartUp(env_.mainExecutor, env_.clock, initialize());
}

// The callback holds the app weakly, so a context kept by a long-running hook does not keep the
// app alive. This method is const and so is the pointer it gets from weak_from_this(), hence the
// cast before takeUpIdentity().
IdentityHooks::Context TarnwellMacApp::identityContext() const
{
    std::weak_ptr<const TarnwellMacApp> weak = weak_from_this();
    return {env_.mainExecutor,
            env_.backgroundExecutor,
            env_.clock,
            env_.notifications,
            env_.services,
            env_.serverURL,
            [weak](const DeviceIdentity& identity) {
                if (const auto self = weak.lock()) {
                    std::const_pointer_cast<TarnwellMacApp>(self)->takeUpIdentity(identity);
                }
            }};
}

// Each call makes a context with a loadRunning flag of its own. Code that must see the same
// running load has to share one result, not call this twice.
SpeechModelStartup::Context TarnwellMacApp::modelContext() const
{
    return {env_.mainExecutor, env_.clock, env_.defaults, env_.modelLoader};
}

void TarnwellMacApp::spawnOnMain(std::string name, platform::Task<void> task)
{
    platform::spawnNamed(std::move(name), env_.mainExecutor, std::move(task), env_.clock);
}

platform::Task<void> TarnwellMacApp::initialize()
{
    // Keeps the app alive while the coroutine is suspended on the opening; a member coroutine by
    // itself holds just a bare this.
    const auto self = shared_from_this();
    env_.dictation->refuseDictation(std::string(historyOpeningMessage));
    std::shared_ptr<DatabaseManager> db;
    try {
        auto opening = openHistory();
        db = co_await std::move(opening);
    } catch (...) {
        // Leaves before any observer, timer or manager is set up, so a start-up run again after
        // this failure does not register them twice.
        failStartup(startFailure(std::current_exception()));
        co_return;
    }
    // Nothing below suspends, so the remaining steps run in one go once dictation is allowed.
    env_.dictation->allowDictation();
    const std::string installId = installIdentifier();
    if (!platform::Url::parse(env_.serverURL)) {
        // The address comes from the environment: a mistyped one turns the service off, not dictation.
        platform::Console::write("[App] Service address \"" + env_.serverURL + "\" is not a URL: the service is off");
    }
    auto client = std::make_shared<APIClient>(ServiceBaseURL::clientAddress(env_.serverURL), deviceToken_);
    auto uploader = std::make_shared<SyncManager>(*client, installId);
    // The managers are published before the steps that read them: configureUsage() takes its
    // client from apiClient and would capture an empty pointer if it ran first.
    dbManager = db;
    syncManager = uploader;
    apiClient = client;
    if (env_.services.attachHistory) {
        env_.services.attachHistory(db, uploader);
    }

    // Usage is counted under the prefixed install id for now; takeUpIdentity() configures it again
    // under the account's id once that can be read.
    configureUsage(std::string(ServiceDeviceValues::usageDeviceIdPrefix) + installId);
    const bool repaired = runRepairOnce(*db);
    startPromptAndWeekly(client);
    spawnOnMain("app.checkAccessibility", checkAccessibility(env_.accessibility));
    macAppLog().info("[App] macOS app initialized, device: %{public}s", installId);
    adoptInterruptedRecordings(*db);
    logRecordingsSummary();
    scheduleHourlyTick();
    observeRecordsAndNetwork();
    scheduleFirstRetry();
    // Records reset by the repair would otherwise wait for a later trigger, such as the hourly
    // tick.
    if (repaired && env_.services.performAutoSync) {
        spawnOnMain("app.startupUpload", env_.services.performAutoSync());
    }
    configureDictation(db);
    startModel();
    startAccountWork(db);
}

// Gives no handle when there is no failed start to repeat, so a caller can tell that nothing was
// spawned.
std::optional<platform::TaskHandle<void>> TarnwellMacApp::retryStart()
{
    if (!initError.get()) {
        return std::nullopt;
    }
    // Cleared before the spawn: a second Retry while the new start-up runs finds no error and
    // returns nothing instead of opening the history twice.
    initError = std::nullopt;
    return spawnStartUp(env_.mainExecutor, env_.clock, initialize());
}

std::filesystem::path TarnwellMacApp::historyPath() const
{
    return env_.applicationSupport / dataFolderName / databaseFileName;
}

platform::Task<std::shared_ptr<DatabaseManager>> TarnwellMacApp::openHistory() const
{
    // On the pool: another program holding the file keeps the opening in SQLite's busy wait.
    auto opening = platform::runBlocking(
        env_.backgroundExecutor, [path = historyPath(), clock = &env_.clock, hold = historyOpenings_.hold()]() mutable {
            // Moves the hold out of the closure into a local, so it is released when this job
            // returns or throws, not whenever the closure is destroyed. The job may outlast a
            // cancelled wait, and waitForHistoryOpening() still has to count it.
            const auto opened = std::move(hold);
            // SQLite creates a missing database file but not its folder, so the folder comes
            // first.
            platform::Paths::createPrivateDirectories(path.parent_path());
            return std::make_shared<DatabaseManager>(path.string(), *clock);
        });
    auto db = co_await std::move(opening);
    macAppLog().info("[Init] Commercial DB: %{public}s", historyPath().string());
    co_return db;
}

// Waits on the holds taken by openHistory(), one for each pool job, and not on the start-up task,
// which can end earlier than its job.
void TarnwellMacApp::waitForHistoryOpening() const
{
    historyOpenings_.waitForNone();
}

// Rethrows the error to sort it by type. A busy database gets advice the user can act on; another
// database error leaves the first handler without returning, anything else is swallowed by the
// second, and both reach the general description at the end.
std::string TarnwellMacApp::startFailure(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::DatabaseError& database) {
        if (database.isBusy()) {
            return "Another program is using the history file " + historyPath().string() + " (" + database.message() +
                   "). Close that program, or wait until it is done, then choose Retry.";
        }
    } catch (...) {
    }
    return platform::describe(error);
}

// Records the failure in initError, which retryStart() tests, and replaces the "history is
// opening" refusal with the reason, so dictation stays refused until a later start-up opens the
// history.
void TarnwellMacApp::failStartup(const std::string& message)
{
    initError = message;
    platform::Console::write("[App] Init error: " + message);
    env_.dictation->refuseDictation("Failed to initialize: " + message);
}

std::string TarnwellMacApp::installIdentifier()
{
    if (auto stored = env_.defaults.string(installIdKey)) {
        return *stored;
    }
    std::string made = platform::Uuid::random().uuidString();
    env_.defaults.set(installIdKey, made);
    return made;
}

void TarnwellMacApp::configureUsage(const std::string& deviceId)
{
    // The client is captured as a shared pointer, so reports go on through this client for as long
    // as the tracker keeps the callback.
    std::shared_ptr<APIClient> client = apiClient.get();
    env_.usage.configure(deviceId, [client](std::string id, std::vector<UsageTracker::Event> events) {
        return reportUsage(client, std::move(id), std::move(events));
    });
}

// True only when this very call reset records. With 12 reset it returns true and initialize()
// starts an upload; with 0, or after an exception, it returns false. In each case the flag is
// stored, and the next start returns at the first check.
bool TarnwellMacApp::runRepairOnce(DatabaseManager& db)
{
    if (env_.defaults.boolValue(repairDoneKey)) {
        return false;
    }
    bool reset = false;
    try {
        const auto count = db.resetAllForReupload();
        platform::Console::print("[App] One-time sync repair: reset %ld records to re-upload", count);
        reset = count > 0;
    } catch (...) {
        // Not retried: the flag is set below all the same.
    }
    env_.defaults.set(repairDoneKey, true);
    return reset;
}

// The prompt configuration is asked for at once and again each time the identity is announced as
// readable. Services that are not set are skipped, and no observer is added for them.
void TarnwellMacApp::startPromptAndWeekly(const std::shared_ptr<APIClient>& client)
{
    if (env_.services.fetchPromptConfig) {
        spawnOnMain("app.fetchPromptConfig", env_.services.fetchPromptConfig(client));
        // The download waits for the identity, which the start-up reads after this, or a keyring
        // unlocked later brings.
        std::weak_ptr<TarnwellMacApp> weak = weak_from_this();
        observations_.push_back(env_.notifications.addObserver(
            std::string(AppNotifications::accountIdentityDidBecomeReadable), env_.mainExecutor,
            [weak, client](const platform::Notification&) {
                if (const auto self = weak.lock()) {
                    self->spawnOnMain("app.fetchPromptConfig", self->env_.services.fetchPromptConfig(client));
                }
            }));
    }
    if (env_.services.startWeeklyReports) {
        spawnOnMain("app.startWeeklyReports", env_.services.startWeeklyReports(client));
    }
}

// Only logs, and asks the user for nothing. A bus that does not answer is told apart from a
// missing permission, because the advice to grant it in Settings would not help there.
platform::Task<void> TarnwellMacApp::checkAccessibility(platform::Accessibility& accessibility)
{
    auto asking = accessibility.trustAnswered();
    const platform::AccessibilityTrust trust = co_await std::move(asking);
    if (trust == platform::AccessibilityTrust::trusted) {
        macAppLog().info("[App] Accessibility permission OK");
        co_return;
    }
    if (trust == platform::AccessibilityTrust::busNotAnswering) {
        // Nothing was denied, and nothing the user grants mends a bus that does not answer.
        macAppLog().notice("[App] The accessibility bus is not answering — auto-paste will not work until it does");
        co_return;
    }
    // Switching the desktop's accessibility on is the user's choice: Grant in Permissions does it.
    macAppLog().notice(
        "[App] Accessibility permission MISSING — auto-paste will not work until granted in Settings → Permissions");
}

// initialize() calls this before it hands dictation a recorder, so a recording begun through that
// recorder is not among the files looked at. The change is posted only when at least one recording
// was taken in.
void TarnwellMacApp::adoptInterruptedRecordings(DatabaseManager& db)
{
    try {
        if (InterruptedRecordings::adopt(db, env_.clock.wallNow()).adopted > 0) {
            env_.notifications.post(std::string(AppNotifications::recordsDidChange));
        }
    } catch (...) {
        // The recordings stay on disk for the next start.
        platform::Console::write("[AudioStorage] Recordings without a record not taken in: " +
                                 platform::describe(std::current_exception()));
    }
}

void TarnwellMacApp::logRecordingsSummary() const
{
    const auto folder = AudioStorage::audioDir();
    const bool retain = env_.defaults.boolValue(retainAudioKey);
    macAppLog().info(
        "[AudioStorage] dir=%{public}s files=%{public}ld retention=%{public}s", folder.string(), countEntries(folder),
        retain ? "ON (hourly cleanup sweep skipped)" : "OFF (hourly cleanup sweep runs on schedule, 30d window)");
}

// The app owns the timer, so a strong capture in its callback would form a cycle and keep both
// alive. The timer fires on the main executor, but the tick itself is spawned on the background
// one.
void TarnwellMacApp::scheduleHourlyTick()
{
    std::weak_ptr<TarnwellMacApp> weak = weak_from_this();
    autoSyncTimer_ = env_.clock.scheduleRepeating(
        hourlyTickInterval, env_.mainExecutor,
        [weak] {
            if (auto self = weak.lock()) {
                platform::spawnNamed("app.hourlyTick", self->env_.backgroundExecutor, self->hourlyTick(), self->env_.clock);
            }
        },
        hourlyTickTolerance);
}

platform::Task<void> TarnwellMacApp::hourlyTick()
{
    // Holds the app for the whole tick, which suspends several times; the timer's callback has let
    // go of its own pointer by then.
    const auto self = shared_from_this();
    // A keyring unlocked since the start-up (or the last activation) is noticed here at the latest.
    env_.mainExecutor.post([weak = weak_from_this()] {
        if (const auto app = weak.lock()) {
            app->takeUpIdentityIfReadable();
        }
    });
    if (env_.services.performAutoSync) {
        co_await env_.services.performAutoSync();
    }
    co_await retryPasses();
    // The awaited passes may resume the tick on another executor. Deleting files blocks, so the
    // tick goes back to the pool first.
    co_await platform::resumeOn(env_.backgroundExecutor);
    // Read anew at each tick, so a changed retention setting takes effect at the next one without
    // a restart.
    if (env_.defaults.boolValue(retainAudioKey)) {
        macAppLog().info("[AudioStorage] retention ON — hourly cleanup sweep skipped");
        co_return;
    }
    const long removed = AudioStorage::cleanup(recordingRetentionDays, env_.clock);
    macAppLog().info("[AudioStorage] retention OFF — cleanup removed %{public}ld file(s) older than 30d", removed);
}

// The two passes run one after the other, the second once the first has ended; a pass whose
// service is not set is skipped.
platform::Task<void> TarnwellMacApp::retryPasses() const
{
    if (env_.services.retryPendingGroq) {
        co_await env_.services.retryPendingGroq();
    }
    if (env_.services.retryPendingGroqLLM) {
        co_await env_.services.retryPendingGroqLLM();
    }
}

void TarnwellMacApp::observeRecordsAndNetwork()
{
    std::weak_ptr<TarnwellMacApp> weak = weak_from_this();
    observations_.push_back(env_.notifications.addObserver(
        std::string(AppNotifications::recordsDidChange), env_.mainExecutor, [weak](const platform::Notification&) {
            if (auto self = weak.lock(); self && self->env_.services.scheduleDebouncedSync) {
                self->env_.services.scheduleDebouncedSync();
            }
        }));
    observations_.push_back(env_.notifications.addObserver(
        std::string(NetworkMonitor::statusChanged), env_.mainExecutor, [weak](const platform::Notification& note) {
            // A null pointer means the note carries no bool. Only a note that says true starts the
            // passes; false or a missing value does nothing.
            const bool* online = note.objectAs<bool>();
            auto self = weak.lock();
            if (self && online != nullptr && *online) {
                self->startRetryPasses();
            }
        }));
    // The service answers again while the machine stayed online: kept recordings need not wait
    // for the hourly tick. A pass with nothing to do ends at once.
    observations_.push_back(env_.notifications.addObserver(
        std::string(AppNotifications::cloudDidAnswer), env_.mainExecutor, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) {
                self->startRetryPasses();
            }
        }));
}

void TarnwellMacApp::startRetryPasses()
{
    platform::spawnNamed("app.retryPasses", env_.backgroundExecutor, retryPasses(), env_.clock);
}

void TarnwellMacApp::scheduleFirstRetry()
{
    // The app comes in as a parameter, not a capture: a lambda coroutine's captures live in the
    // closure, which is gone when scheduleFirstRetry() returns, while parameters are kept in the
    // coroutine frame. It also keeps the app alive through the delay.
    auto delayed = [](std::shared_ptr<TarnwellMacApp> self) -> platform::Task<void> {
        try {
            co_await platform::sleepFor(firstRetryDelay);
        } catch (const platform::CancellationError&) {
            // The passes run all the same.
        }
        co_await self->retryPasses();
    };
    spawnOnMain("app.firstRetry", delayed(shared_from_this()));
}

// Without a recorder factory the start-up still goes on, so the history, the uploads and the
// speech model are set up all the same.
void TarnwellMacApp::configureDictation(const std::shared_ptr<DatabaseManager>& db)
{
    if (env_.services.makeRecorder) {
        env_.dictation->configureRecording(env_.services.makeRecorder(), db);
    } else {
        platform::Console::write("[App] No audio backend: dictation cannot record");
    }
}

void TarnwellMacApp::startModel()
{
    const SpeechModelStartup::Context context = modelContext();
    // The callbacks go in before the decision, which may show the download offer or the damage
    // report; their buttons need something to call from the moment they appear.
    SpeechModelStartup::installCallbacks(context, env_.dictation);
    SpeechModelStartup::decideAtStartup(context, env_.dictation);
}

void TarnwellMacApp::startAccountWork(const std::shared_ptr<DatabaseManager>& db)
{
    if (!env_.services.commercialIdentity) {
        platform::Console::write("[App] No device identity store: account features are off");
        return;
    }
    // Opens the gate: takeUpIdentity() and takeUpIdentityIfReadable() do nothing while accountDb_
    // is empty, so an identity that arrives before this point starts no account work.
    accountDb_ = db;
    takeUpIdentityIfReadable();
}

// Called at start-up and from every hourly tick until an identity is taken up. Two reads may
// overlap; the check is made again in takeUpIdentity(), so the later result is dropped.
void TarnwellMacApp::takeUpIdentityIfReadable()
{
    if (identityTakenUp_ || !accountDb_) {
        return;
    }
    spawnOnMain("app.identityRead", readAndTakeUpIdentity(shared_from_this()));
}

// The read runs on the pool because a keyring may be slow to answer. If it throws,
// takeUpIdentity() is not reached and the flag stays unset, so the next hourly tick reads again.
platform::Task<void> TarnwellMacApp::readAndTakeUpIdentity(std::shared_ptr<TarnwellMacApp> self)
{
    auto reading = platform::runBlocking(self->env_.backgroundExecutor, self->env_.services.commercialIdentity);
    self->takeUpIdentity(co_await std::move(reading));
}

void TarnwellMacApp::identityBecameReadable(const DeviceIdentity& identity)
{
    // Read before reconfigureFor(), whose context carries the callback into takeUpIdentity(). Read
    // afterwards, a first take-up would look like a repeated one and the retry passes could be
    // started twice.
    const bool takenUpBefore = identityTakenUp_;
    IdentityHooks::reconfigureFor(identityContext(), identity);
    // Taken up before and unreadable since (an activation while locked): the account work runs
    // already, but dictations kept meanwhile did not reach the service.
    if (takenUpBefore && identity.stored) {
        startRetryPasses();
    }
}

// An identity that is not stored is announced and the skip logged, but the flag stays off, so a
// later read can still succeed. The first stored one sets the flag and starts the work; calls
// after that return at once.
void TarnwellMacApp::takeUpIdentity(const DeviceIdentity& identity)
{
    if (identityTakenUp_ || !accountDb_) {
        return;
    }
    if (const auto url = platform::Url::parse(env_.serverURL)) {
        // The start-up read ends off the main executor, after a screen may have opened.
        IdentityHooks::routeAndAnnounce(env_.notifications, *url, identity);
    }
    if (!identity.stored) {
        logSkippedAccountWork();
        return;
    }
    // Set before the work is started, so another read that finishes later returns at the top
    // instead of registering and pulling again.
    identityTakenUp_ = true;
    // True only when an earlier attempt found no stored identity. On an ordinary start it is
    // false, and scheduleFirstRetry() alone covers the kept recordings.
    if (skippedAccountWorkLogged_) {
        platform::Console::write("[App] Device identity readable now — account work starts under it");
        // Dictations made while it could not be read did not reach the service.
        startRetryPasses();
    }
    configureUsage(identity.uuid);
    const auto context = identityContext();
    spawnOnMain("app.identity", IdentityHooks::identityTask(context, identity.uuid));
    preferenceRefresh_ = IdentityHooks::refreshSyncPreferenceFor(context, identity);
    startHistoryPull(accountDb_, identity.uuid);
}

// A run identity is not the account's: anything sent or stored under it would be lost or, worse,
// land in a second account.
void TarnwellMacApp::logSkippedAccountWork()
{
    // The exchange sets the flag and gives its old value: the first call gets false and writes the
    // lines, and later failed attempts stay silent. takeUpIdentity() reads the same flag to know
    // that work was skipped.
    if (std::exchange(skippedAccountWorkLogged_, true)) {
        return;
    }
    for (const char* step : {"registration and link beacon skipped", "history pull skipped",
                             "sync preference refresh skipped", "usage stays under the install id", "uploads wait"}) {
        platform::Console::write(std::string("[App] Device identity cannot be read (keyring locked or not "
                                             "answering): ") +
                                 step + " until it can");
    }
}

void TarnwellMacApp::startHistoryPull(const std::shared_ptr<DatabaseManager>& db, const std::string& uuid)
{
    // The pull needs a service, an address that parses and no earlier completed pull. The stored
    // flag outlives the run, so a completed pull is not repeated at the next start.
    if (!env_.services.pullHistory || !platform::Url::parse(env_.serverURL) ||
        env_.defaults.boolValue(historyPullDoneKey)) {
        return;
    }
    spawnOnMain("app.historyPull", historyPull(db, uuid));
}

platform::Task<void> TarnwellMacApp::historyPull(std::shared_ptr<DatabaseManager> db, std::string uuid)
{
    const auto self = shared_from_this();
    std::int64_t inserted = 0;
    try {
        auto pulling = env_.services.pullHistory(db, env_.serverURL, uuid);
        inserted = co_await std::move(pulling);
    } catch (...) {
        // The done flag stays unset, so the pull is tried again at a later start; in this run
        // identityTakenUp_ keeps takeUpIdentity() from starting another.
        platform::Console::write("[App] History pull failed (non-fatal, will retry): " +
                                 platform::describe(std::current_exception()));
        co_return;
    }
    // Stored even when nothing was inserted: 0 rows count as a complete pull but post no change,
    // while 40 rows also post one, which the observer set up at start-up turns into a debounced
    // sync.
    env_.defaults.set(historyPullDoneKey, true);
    platform::Console::print("[App] History pull complete — %ld rows inserted (commercial)", inserted);
    if (inserted > 0) {
        env_.notifications.post(std::string(AppNotifications::recordsDidChange));
    }
    // Only once the pull is stored as done: a pull run again would bring the deleted ones back.
    try {
        // The database work goes to the pool, and the job shares ownership of the database. A
        // failure here is only logged and leaves the pull stored as done.
        auto forgetting = platform::runBlocking(env_.backgroundExecutor, [db] { db->forgetDeletedHere(); });
        co_await std::move(forgetting);
    } catch (...) {
        // Kept: no pull runs again to read them.
        platform::Console::write("[App] The records deleted before the history pull are still listed: " +
                                 platform::describe(std::current_exception()));
    }
}

} // namespace tarnwell
