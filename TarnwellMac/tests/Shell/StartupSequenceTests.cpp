/*
 * Launches the app against a fixture whose clock, defaults, notifications, service and dictation
 * stand under the test's control, and checks what the start-up leaves behind. Two records carry
 * the evidence: the log lines a Trace collects, and f.calls, the names of the service calls in the
 * order they were made. Launching the same fixture twice stands for a restart, since defaults and
 * database survive between launches. Tests clear f.calls or open a new Trace after a launch so
 * that later counts cover just the next step. Delays run on the fixture's clock, so advance()
 * replaces waiting.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

// Takes an empty history through the whole sequence and checks log order, call order, stored flags
// and the timing of the first retry passes.
TEST(StartupSequenceTest, FirstLaunchRunsItsStepsInOrder)
{
    // The routing is set through a static call and so outlives a fixture; a value left by an
    // earlier test in the same process would otherwise still be in force here.
    AIProxyRouting::setConfig(std::nullopt); // as a fresh process starts
    ShellFixture f;
    Trace trace;
    f.launch();

    ASSERT_FALSE(f.app->initError.get().has_value());
    ASSERT_TRUE(f.app->dbManager.get() && f.app->syncManager.get() && f.app->apiClient.get());
    EXPECT_TRUE(fs::exists(f.root.path() / "data" / "Kestrane" / "kestrane.sqlite"));

    const char* ordered[] = {
        "[Init] Commercial DB: ",
        "[App] One-time sync repair: reset 0 records to re-upload",
        "[App] macOS app initialized, device: ",
        "[AudioStorage] dir=",
        "[App] reconfigureIfCommercial → mode: proxy",
        "[App] History pull complete — 3 rows inserted (commercial)",
    };
    // indexOf gives -1 for a line that was not logged, so starting from -1 makes one check do two
    // jobs: a missing line fails because -1 is not greater than -1, and a line logged too early
    // fails because its index is below the previous one.
    int previous = -1;
    for (const char* line : ordered) {
        SCOPED_TRACE(line);
        const int at = trace.indexOf(line);
        EXPECT_GT(at, previous);
        previous = at;
    }
    // Said once the accessibility bus answers, which the sequence does not wait for.
    EXPECT_GT(trace.indexOf("[App] Accessibility permission MISSING"), trace.indexOf("[App] One-time sync repair"));
    // The recorder is handed over within the sequence; the tasks it started run after it, and the
    // pulled rows ask for an upload. The prompts are asked for again once the identity is read.
    const std::vector<std::string> expectedCalls = {
        "makeRecorder", "fetchPromptConfig", "startWeeklyReports",    "registerIdentity " + f.identity + " macos",
        "pullHistory",  "fetchPromptConfig", "scheduleDebouncedSync",
    };
    // The whole list is compared, so an extra, missing or reordered call fails. A new service call
    // at start-up has to be added above at its place.
    EXPECT_EQ(f.calls, expectedCalls);

    const auto installId = f.defaults.string("deviceInstallUUID");
    ASSERT_TRUE(installId.has_value());
    EXPECT_TRUE(platform::Uuid::isValid(*installId));
    // Parsing and writing the identifier again must give the same text, which shows it was stored
    // in the canonical spelling and not just in one the parser accepts.
    EXPECT_EQ(platform::Uuid::parse(*installId)->uuidString(), *installId);
    EXPECT_NE(trace.indexOf("[App] macOS app initialized, device: " + *installId), -1);
    EXPECT_TRUE(f.defaults.boolValue("tarnwell.mac.groq-sync-repair.v1-done"));
    EXPECT_TRUE(f.defaults.boolValue("commercialHistoryPullDone"));
    EXPECT_EQ(f.app->dbManager.get()->count(), 3);
    // Three rows arrive but one change is announced: the notification is per pull, not per row.
    EXPECT_EQ(f.recordsDidChange, 1);
    // Never asked, no model on disk: the offer, no download.
    EXPECT_EQ(f.dictation->modelStatusState.get(), ModelStatusState::downloadConsent());
    EXPECT_TRUE(f.panels.modelVisible);
    EXPECT_EQ(f.modelLoader.loads, 0);

    // The first retry passes wait 5 s.
    EXPECT_EQ(f.callCount("retryPendingGroq"), 0u);
    // Stops one millisecond short of the delay, then takes the last step, which pins the wait to
    // exactly 5000 ms.
    f.advance(4999ms);
    EXPECT_EQ(f.callCount("retryPendingGroq"), 0u);
    f.advance(1ms);
    EXPECT_EQ(f.callCount("retryPendingGroq"), 1u);
    // The two passes run back to back, with no other call recorded between them.
    EXPECT_EQ(f.indexOfCall("retryPendingGroqLLM"), f.indexOfCall("retryPendingGroq") + 1);
    // An empty history was repaired: no repair upload.
    EXPECT_EQ(f.callCount("performAutoSync"), 0u);
}

TEST(StartupSequenceTest, ServiceCallsCarryTheIdentityOnceItIsKnown)
{
    ShellFixture f;
    f.launch();

    // The preference refresh ran in the background and stored the server's answer.
    EXPECT_FALSE(SyncPreferenceStore::isEnabled(f.identity));
    EXPECT_EQ(SyncPreferenceStore::updatedAt(f.identity), 1700000000000);
    // The preference query is the first request the service receives, so front() finds it whatever
    // follows.
    const auto preference = f.service.requests().front();
    EXPECT_EQ(preference.path, "/v1/sync/preferences");
    EXPECT_EQ(preference.headers.value("Authorization"), "Bearer " + f.identity);

    // Usage recorded after start-up goes out under the identity.
    f.usage.record({.clientEventId = "e1", .provider = "local", .operation = "stt"});
    // The flush runs as a task on the background executor. Both conditions below are needed: the
    // request shows that the report arrived, and isDone() that the task has ended before the
    // fixture goes away. After that back() is the usage report.
    auto flush = platform::spawn(f.background, f.usage.flushNow(), f.clock);
    f.settleUntil([&] { return f.requestsTo("/usage/report") == 1 && flush.isDone(); });
    const auto report = nlohmann::json::parse(f.service.requests().back().body);
    EXPECT_EQ(report.at("device_id"), f.identity);
}

// Both one-time steps leave a flag in the defaults, and the second launch reads the same defaults.
TEST(StartupSequenceTest, SecondLaunchKeepsTheInstallIdentifierAndRepairsAndPullsNothing)
{
    ShellFixture f;
    f.launch();
    const auto installId = f.defaults.string("deviceInstallUUID");
    f.calls.clear();

    // Opened after the first launch, so the repair line logged there does not count.
    Trace trace;
    f.launch();

    EXPECT_EQ(f.defaults.string("deviceInstallUUID"), installId);
    EXPECT_EQ(trace.count("[App] One-time sync repair"), 0);
    EXPECT_EQ(f.callCount("pullHistory"), 0u);
    // Still the three rows of the first pull; a second pull would show here or in the call count
    // above.
    EXPECT_EQ(f.app->dbManager.get()->count(), 3);
}

// The counterpart of the empty first launch: there 0 records were reset and no upload started,
// here 12 are reset and exactly one starts, without the clock being advanced.
TEST(StartupSequenceTest, RepairThatResetsRecordsStartsOneUploadAtOnce)
{
    ShellFixture f;
    {
        // The inner scope closes the seeding database before the launch opens the same file.
        fs::create_directories(f.root.path() / "data" / "Kestrane");
        DatabaseManager seed((f.root.path() / "data" / "Kestrane" / "kestrane.sqlite").string(), f.clock);
        std::vector<TranscriptionRecord> uploaded(12);
        for (std::size_t i = 0; i < uploaded.size(); ++i) {
            // Counting from 10 keeps the suffix at two digits, 10 to 21 for the 12 records, so
            // each identifier has its full last group of 12 digits.
            uploaded[i].id = "10000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
            uploaded[i].rawText = "uploaded";
            uploaded[i].createdAt = uploaded[i].updatedAt = f.clock.wallNow();
            // The repair must turn this status back into an unsynced one; the count of 12 after
            // the launch shows that it did for every seeded record.
            uploaded[i].syncStatus = 2;
        }
        ASSERT_EQ(seed.insertPulled(uploaded), 12);
    }
    Trace trace;
    f.launch();

    EXPECT_NE(trace.indexOf("[App] One-time sync repair: reset 12 records to re-upload"), -1);
    EXPECT_EQ(f.callCount("performAutoSync"), 1u);
    EXPECT_EQ(f.app->dbManager.get()->unsyncedCount(), 12);
}

// Opening the history comes before everything that has an effect outside, so a failure there must
// leave no service call, no stored identifier and no timer.
TEST(StartupSequenceTest, StartUpThatCannotOpenItsHistoryStopsAndDictationIsRefused)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path& data)> breakIt;
    };
    const Case cases[] = {
        {"the data folder is a file",
         [](const fs::path& data) {
             // A regular file takes the name of the folder, so the folder cannot be created and
             // the database has no place to go.
             fs::create_directories(data);
             std::ofstream(data / "Kestrane") << "in the way";
         }},
        {"the database is not a database",
         [](const fs::path& data) {
             fs::create_directories(data / "Kestrane");
             // The file exists and can be read, but 4096 letters do not begin with the header
             // SQLite expects.
             std::ofstream(data / "Kestrane" / "kestrane.sqlite") << std::string(4096, 'x');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        c.breakIt(f.root.path() / "data");
        Trace trace;
        f.launch();

        ASSERT_TRUE(f.app->initError.get().has_value());
        EXPECT_FALSE(f.app->initError.get()->empty());
        EXPECT_NE(trace.indexOf("[App] Init error: " + *f.app->initError.get()), -1);
        EXPECT_FALSE(f.app->dbManager.get());
        EXPECT_TRUE(f.calls.empty());
        EXPECT_FALSE(f.defaults.contains("deviceInstallUUID"));
        // With no timer pending, the hourly and delayed retries cannot start later on an app
        // without a database.
        EXPECT_EQ(f.clock.pendingTimers(), 0u);
        EXPECT_EQ(f.dictation->modelStatusState.get(), ModelStatusState::hidden());

        // The hotkey stays registered; a press shows why nothing is recorded.
        f.grabber.push(f.hotkeys.shortcut(dictationHotkey));
        f.settle();
        EXPECT_EQ(f.dictation->hudState.get(),
                  DictationHUDState::error("Failed to initialize: " + *f.app->initError.get()));
        f.grabber.release(f.hotkeys.shortcut(dictationHotkey));
        // Five seconds is when the first retry passes run after a good start; here the calls must
        // still be empty by then.
        f.advance(5s);
        EXPECT_TRUE(f.calls.empty());
    }
}

// A mistyped TARNWELL_SERVICE_URL turns the service off: the start-up runs to its end without
// routing or a history pull, and the service hears nothing.
TEST(StartupSequenceTest, AServiceAddressThatIsNotAURLTurnsTheServiceOffAndDictationGoesOn)
{
    ShellFixture f;
    // The space inside the host name is what keeps this from being a URL.
    f.serviceAddress = "https://api example.test";
    Trace trace;
    f.launch();

    EXPECT_FALSE(f.app->initError.get().has_value());
    EXPECT_TRUE(f.app->dbManager.get() && f.app->syncManager.get() && f.app->apiClient.get());
    EXPECT_NE(trace.indexOf("[App] Service address \"https://api example.test\" is not a URL: the service is off"),
              -1);
    EXPECT_EQ(f.callCount("pullHistory"), 0u);
    EXPECT_EQ(trace.indexOf("[App] reconfigureIfCommercial → mode: proxy"), -1);
    EXPECT_EQ(f.callCount("makeRecorder"), 1u) << "dictation gets its recorder";
    EXPECT_EQ(f.dictation->modelStatusState.get(), ModelStatusState::downloadConsent());
    EXPECT_TRUE(f.service.requests().empty());
}

// Switching the desktop's accessibility on is left to the user's Grant: a start only reports.
TEST(StartupSequenceTest, AMissingAccessibilityIsReportedAtEveryStartAndNeverSwitchedOn)
{
    ShellFixture f;
    Trace trace;
    f.launch();
    // The same Trace spans all launches of this test, hence two reports after two starts, and one
    // OK after the third.
    f.launch();
    EXPECT_EQ(f.accessibility.trustRequests, 0);
    EXPECT_EQ(trace.count("[App] Accessibility permission MISSING"), 2);

    f.accessibility.trusted = true;
    f.launch();
    EXPECT_EQ(f.accessibility.trustRequests, 0);
    EXPECT_EQ(trace.count("[App] Accessibility permission OK"), 1);
}

// A bus that does not answer denied nothing: the start says the bus is not answering, never that
// a permission is missing.
TEST(StartupSequenceTest, AnAccessibilityBusNotAnsweringIsNotReportedAsAMissingPermission)
{
    ShellFixture f;
    Trace trace;
    f.accessibility.busSilent = true;
    f.launch();
    EXPECT_EQ(trace.count("[App] The accessibility bus is not answering"), 1);
    EXPECT_EQ(trace.count("[App] Accessibility permission MISSING"), 0);
}

// The notification's object is untyped, so the handler has to check for a bool holding true. The
// text "true" and an empty object must be ignored like false.
TEST(StartupSequenceTest, OnlyAnOnlineTrueNotificationStartsTheRetryPasses)
{
    ShellFixture f;
    f.launch();
    // Lets the start-up's own retry passes go by first; otherwise they would be counted with those
    // of the notification.
    f.advance(5s);
    f.calls.clear();

    struct Case {
        const char* why;
        std::any object;
        std::size_t passes;
    };
    const Case cases[] = {
        {"offline", false, 0},
        {"no object", std::any(), 0},
        {"not a Boolean", std::string("true"), 0},
        {"back online", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        f.calls.clear();
        f.center.post(std::string(NetworkMonitor::statusChanged), c.object);
        f.settle();
        EXPECT_EQ(f.callCount("retryPendingGroq"), c.passes);
        EXPECT_EQ(f.callCount("retryPendingGroqLLM"), c.passes);
    }
}

// Kept recordings are retried as soon as the service can take them again, not at the next hourly
// tick: when a dictation's cloud steps answered while the machine stayed online, and when the
// identity the service calls need becomes readable.
TEST(StartupSequenceTest, TheRetryPassesStartWhenTheServiceAnswersAgain)
{
    struct Case {
        const char* why;
        bool identityStoredAtStart;
        std::function<void(ShellFixture&)> trigger;
        std::size_t passes;
    };
    const Case cases[] = {
        {"a dictation's cloud steps answered", true,
         [](ShellFixture& f) { f.center.post(std::string(AppNotifications::cloudDidAnswer)); }, 1},
        {"the keyring was unlocked: the identity is readable now", false,
         [](ShellFixture& f) {
             f.identityStored = true;
             f.app->takeUpIdentityIfReadable();
         },
         1},
        {"the keyring is still locked", false, [](ShellFixture& f) { f.app->takeUpIdentityIfReadable(); }, 0},
        {"the keyring re-read found it readable", false,
         [](ShellFixture& f) { f.app->identityBecameReadable(DeviceIdentity{f.identity, true}); }, 1},
        {"the re-read found it readable again after an activation while locked had dropped it", true,
         [](ShellFixture& f) {
             f.identityStored = false;
             // Reconfiguring while the identity cannot be read drops the one taken up at launch,
             // so the next line brings a new identity and not a known one.
             f.run(IdentityHooks::reconfigureIfCommercial(f.app->identityContext()));
             f.app->identityBecameReadable(DeviceIdentity{f.identity, true});
         },
         1},
        {"the identity was readable from the start: nothing new", true,
         [](ShellFixture& f) { f.app->takeUpIdentityIfReadable(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellFixture f;
        f.identityStored = c.identityStoredAtStart;
        f.launch();
        f.advance(5s);
        f.calls.clear();

        c.trigger(f);
        f.settle();
        EXPECT_EQ(f.callCount("retryPendingGroq"), c.passes);
        EXPECT_EQ(f.callCount("retryPendingGroqLLM"), c.passes);
    }
}

TEST(StartupSequenceTest, RecordChangesScheduleTheDebouncedUpload)
{
    ShellFixture f;
    f.launch();
    // The pull at launch has already scheduled an upload for its rows; clearing leaves just the
    // one asked for below.
    f.calls.clear();

    f.center.post(std::string(AppNotifications::recordsDidChange));
    f.settle();
    EXPECT_EQ(f.callCount("scheduleDebouncedSync"), 1u);
}

// The flag is set by a pull that succeeds, not by one that was tried, so a failed pull is repeated
// at the next launch.
TEST(StartupSequenceTest, FailedHistoryPullLeavesTheFlagForTheNextLaunch)
{
    ShellFixture f;
    f.pullFailure = "HTTP 503: down for maintenance";
    Trace trace;
    f.launch();

    EXPECT_NE(trace.indexOf("[App] History pull failed (non-fatal, will retry): HTTP 503: down for maintenance"), -1);
    EXPECT_FALSE(f.defaults.boolValue("commercialHistoryPullDone"));
    EXPECT_EQ(f.recordsDidChange, 0);

    f.pullFailure.reset();
    // An empty answer is still a success: the flag is set, but with 0 rows inserted no change is
    // announced.
    f.pulledRows = 0;
    f.calls.clear();
    f.launch();
    EXPECT_EQ(f.callCount("pullHistory"), 1u);
    EXPECT_NE(trace.indexOf("[App] History pull complete — 0 rows inserted (commercial)"), -1);
    EXPECT_TRUE(f.defaults.boolValue("commercialHistoryPullDone"));
    EXPECT_EQ(f.recordsDidChange, 0);
}

TEST(StartupSequenceTest, StartUpRunsToItsEndWhenTheWindowThatStartedItIsGone)
{
    ShellFixture f;
    // The app is put together by hand here because the test needs the start task itself, to cancel
    // it before it runs.
    f.dictation = f.makeDictation();
    auto app = TarnwellMacApp::make({
        .mainExecutor = f.main,
        .backgroundExecutor = f.background,
        .clock = f.clock,
        .defaults = f.defaults,
        .notifications = f.center,
        .accessibility = f.accessibility,
        .usage = f.usage,
        .modelLoader = f.modelLoader,
        .dictation = f.dictation,
        .services = f.services(),
        .serverURL = f.service.baseURL(),
        .applicationSupport = f.root.path() / "data",
    });
    auto started = app->start();
    // Nothing has run yet, as the fixture's executors move on in settle(). The start-up must
    // therefore not depend on the task handed to its caller.
    started.cancel(); // the loading view is swapped before the task's first step
    f.settle();
    ASSERT_TRUE(app->preferenceRefresh().has_value());
    // The preference refresh is a background task of its own and may end after the sequence, so it
    // is waited for separately.
    f.settleUntil([&] { return app->preferenceRefresh()->isDone(); });
    EXPECT_TRUE(started.isDone());
    EXPECT_TRUE(app->dbManager.get());
    EXPECT_EQ(f.callCount("pullHistory"), 1u);
    f.advance(5s);
    EXPECT_EQ(f.callCount("retryPendingGroq"), 1u);
    // The fixture holds the app from here on, beyond the life of the local pointer.
    f.app = app;
}

} // namespace
} // namespace tarnwell::test
