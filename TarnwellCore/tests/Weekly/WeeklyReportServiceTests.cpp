/*
 * Runs the weekly report service against scripted HTTP replies, and checks its notification
 * scheduler and the date rule for the due week. A test sets up replies, starts a service call on
 * the manual executor, and then reads the service's published fields, the server's request log and
 * the notifications on the in-memory desktop. HTTP replies arrive in real time while polling
 * follows the manual clock, so the helpers wait for an observed result before a test goes on. The
 * fixture's services share one desktop and one defaults store, which holds the week already
 * announced.
 */
#include "TarnwellCore/Weekly/WeeklyReportService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Notifications/InMemoryNotificationCenter.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"
#include "TarnwellCore/Weekly/WeeklyNotificationScheduler.hpp"
#include "TarnwellCore/Weekly/WeeklyWindow.hpp"
#include "TarnwellCore/tests/Weekly/WeeklyTestServer.hpp"

namespace tarnwell {
namespace {

using platform::HttpTestServer;
using Response = HttpTestServer::Response;
using weekly_test::LatestReportScript;
using weekly_test::reportJson;

constexpr auto kPoll = WeeklyReportService::submittedPollInterval;

// The shell's service over the real client on a loopback server, with the real notification
// scheduler in front of an in-memory desktop. The main executor and the clock are manual.
class WeeklyReportServiceTest : public ::testing::Test {
protected:
    // A loop still running is cancelled with the service and ends on the executor.
    void TearDown() override
    {
        // The subscription belongs to a field of the service, so it is cancelled first. The
        // executor then runs once more so that a cancelled loop can end while the clock and server
        // still exist.
        counting.cancel();
        service.reset();
        main.runUntilIdle();
    }

    std::size_t latestFetches() const { return requestsTo("/weekly-reports/latest"); }
    // Compares the path alone: the query is a separate field of the request, and the HTTP method
    // is not looked at.
    std::size_t requestsTo(const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    // Runs the task to its end and then whatever it started (a poll loop reaching its sleep).
    template <typename T>
    T run(platform::Task<T> task)
    {
        const auto handle = platform::spawn(main, std::move(task), clock);
        // The reply comes over a real socket, so running until idle could return too early; this
        // waits for the task itself.
        main.runUntil([&] { return handle.isDone(); });
        // A poll loop started by the task must reach its sleep before a test advances the clock,
        // or the advance would pass with no timer there to wake.
        main.runUntilIdle();
        return handle.get();
    }

    // Moves the clock by one poll interval and waits until the loop wrote what it fetched.
    void pollOnce()
    {
        const int before = latestWrites;
        clock.advance(kPoll);
        // Waits for the published value and not for the request: the server sees a request before
        // the service has stored the answer, so a test could still read the old report. A failed
        // poll counts too, because it writes an empty value.
        main.runUntil([&] { return latestWrites > before; });
    }

    // Members are built in this order, and later ones use earlier ones: the client needs the
    // server's address, the service needs the client, desktop, defaults, executor and clock, and
    // the subscription needs the service.
    HttpTestServer server;
    LatestReportScript latestReplies{server};
    platform::ManualExecutor main;
    platform::ManualClock clock;
    platform::TemporaryDirectory folder{"weekly"};
    platform::UserDefaults defaults{folder.path(), "standard"};
    std::shared_ptr<platform::InMemoryNotificationCenter> desktop =
        std::make_shared<platform::InMemoryNotificationCenter>();
    std::shared_ptr<APIClient> api = std::make_shared<APIClient>(server.baseURL(), "client-token");
    // Whether the account's identity can be read (not while the keyring is locked).
    bool identityReadable = true;
    std::shared_ptr<WeeklyReportService> service = makeService(api);

    // Lets a test build a second service over another client, such as one whose server is gone,
    // with the same executor, clock, desktop and defaults as the fixture's own.
    std::shared_ptr<WeeklyReportService> makeService(std::shared_ptr<const WeeklyAPIClient> client)
    {
        return WeeklyReportService::make(std::move(client),
                                         std::make_shared<WeeklyNotificationScheduler>(desktop, defaults), main, clock,
                                         [this] { return identityReadable; });
    }
    // Counts writes to the latest report, equal values included if they are published; pollOnce
    // compares it before and after, so its absolute value does not matter.
    int latestWrites = 0;
    platform::Published<std::optional<WeeklyReport>>::Subscription counting =
        service->latest.subscribe([this](const auto&) { ++latestWrites; });
};

TEST_F(WeeklyReportServiceTest, PollsEveryTenSecondsWhileSubmittedAndStopsAtSuccess)
{
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    latestReplies.thenReport(reportJson("2026-11-30", "success"));
    run(service->refreshLatest(false));
    EXPECT_TRUE(service->isPolling());
    EXPECT_FALSE(service->isRefreshing.get());

    // Nine seconds pass here, and pollOnce adds ten more. The clock thus crosses the ten second
    // mark once, which gives the second fetch and no third.
    clock.advance(kPoll - std::chrono::seconds(1));
    EXPECT_EQ(latestFetches(), 1u) << "no fetch before ten seconds";
    pollOnce();
    EXPECT_EQ(latestFetches(), 2u);
    EXPECT_EQ(service->latest.get()->status, ReportStatus::submitted);
    EXPECT_TRUE(service->isPolling());

    pollOnce();
    EXPECT_EQ(latestFetches(), 3u);
    EXPECT_EQ(service->latest.get()->status, ReportStatus::success);
    EXPECT_FALSE(service->isPolling());
    // Thirty more seconds would be enough for several polls if the loop were still alive.
    clock.advance(kPoll * 3);
    main.runUntilIdle();
    EXPECT_EQ(latestFetches(), 3u) << "a finished report is not fetched again";
    EXPECT_TRUE(desktop->delivered().empty()) << "polling never notifies";
}

TEST_F(WeeklyReportServiceTest, AFailedPollClearsTheReportAndEndsTheLoop)
{
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    // The first reply starts the loop and this one answers its first poll. The report shown until
    // then is dropped, not kept as a stale value.
    latestReplies.then(500, "boom");
    run(service->refreshLatest(false));
    pollOnce();
    EXPECT_EQ(service->latest.get(), std::nullopt);
    EXPECT_FALSE(service->isPolling());
}

TEST_F(WeeklyReportServiceTest, RefreshesDuringALoopStartNoSecondLoopAndEndItOnAnotherStatus)
{
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    latestReplies.thenReport(reportJson("2026-11-30", "pending"));
    run(service->refreshLatest(false));
    run(service->refreshLatest(false));
    // The sleeping loop accounts for the one timer; a second loop would add its own.
    EXPECT_EQ(clock.pendingTimers(), 1u) << "one loop only";

    run(service->refreshLatest(false));
    // A pending report counts as in flight elsewhere, but polling depends on the submitted status,
    // so this answer ends the loop although the report is unfinished.
    EXPECT_EQ(service->latest.get()->status, ReportStatus::pending);
    EXPECT_FALSE(service->isPolling());
    clock.advance(kPoll * 2);
    main.runUntilIdle();
    EXPECT_EQ(latestFetches(), 3u) << "the ended loop fetches nothing";
}

TEST_F(WeeklyReportServiceTest, ReleasingTheServiceEndsItsLoop)
{
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    run(service->refreshLatest(false));
    counting.cancel();
    // Drops the fixture's reference while the loop sleeps. If the loop kept the service alive, the
    // advance below would wake it and a second fetch would show up.
    service.reset();
    clock.advance(kPoll * 2);
    main.runUntilIdle();
    EXPECT_EQ(latestFetches(), 1u);
}

TEST_F(WeeklyReportServiceTest, ABackgroundRefreshNotifiesOncePerWeek)
{
    latestReplies.thenReport(reportJson("2026-11-30", "success", 3, 2));
    run(service->refreshLatest(true));
    // The same week again: the first refresh stored it in the defaults, so this one posts nothing.
    run(service->refreshLatest(true));
    const auto delivered = desktop->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    // The body counts the 3 passed to the script and not the 2. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(delivered[0], (platform::NotificationRequest{.identifier = "weekly-2026-11-30",
                                                           .title = "📊 Weekly Report",
                                                           .body = "3 suggestions to review",
                                                           .playsSound = false,
                                                           .userInfo = {{"weekStart", "2026-11-30"}}}));
    EXPECT_EQ(defaults.string(WeeklyNotificationScheduler::defaultsKey), "2026-11-30");
}

TEST_F(WeeklyReportServiceTest, ASubmittedReportOfANewWeekIsAnnouncedAtOnceAndNotAgainWhenDone)
{
    latestReplies.thenReport(reportJson("2026-12-07", "submitted"));
    latestReplies.thenReport(reportJson("2026-12-07", "success", 2));
    run(service->refreshLatest(true));
    EXPECT_TRUE(service->isPolling());
    // Brings in the finished report by polling, which does not notify. The background refresh
    // after it sees the week already marked, so the generic text sent at first is the only notice.
    pollOnce();
    run(service->refreshLatest(true));
    const auto delivered = desktop->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].body, "New weekly report");
}

TEST_F(WeeklyReportServiceTest, ForegroundRefreshesAndMissingReportsNeverNotify)
{
    latestReplies.thenReport(reportJson("2026-11-30", "success", 1));
    run(service->refreshLatest(false));
    latestReplies.then(204);
    // A background refresh may notify, but a 204 leaves no report to announce, so the scheduler
    // does not even ask for authorization.
    run(service->refreshLatest(true));
    EXPECT_EQ(service->latest.get(), std::nullopt);
    EXPECT_TRUE(desktop->delivered().empty());
    EXPECT_EQ(desktop->authorizationQueries(), 0);
}

TEST_F(WeeklyReportServiceTest, NotificationRulesOfTheScheduler)
{
    // The rows separate posting from marking the week. Denied permission leaves the week unmarked
    // so that a later refresh can try again, while a refused add marks it although nothing was
    // shown.
    const struct {
        platform::NotificationAuthorization authorization;
        bool refuseAdd;
        std::size_t delivered;
        bool weekMarked;
        const char* reason;
    } cases[] = {
        {platform::NotificationAuthorization::authorized, false, 1, true, "posted and marked"},
        {platform::NotificationAuthorization::denied, false, 0, false, "denied: a later refresh tries again"},
        {platform::NotificationAuthorization::authorized, true, 0, true, "a refused add counts as done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto center = std::make_shared<platform::InMemoryNotificationCenter>();
        center->setAuthorization(c.authorization);
        if (c.refuseAdd) {
            center->refuseAdds("no daemon");
        }
        // The defaults outlive each row, so a mark left by the first row would make the next ones
        // look already announced. The center is new for each row, which keeps the delivered counts
        // apart.
        defaults.remove(WeeklyNotificationScheduler::defaultsKey);
        WeeklyNotificationScheduler scheduler(center, defaults);
        run(scheduler.maybeSchedule(WeeklyReport{.weekStart = "2026-11-30", .status = ReportStatus::success}));
        EXPECT_EQ(center->delivered().size(), c.delivered);
        EXPECT_EQ(defaults.contains(WeeklyNotificationScheduler::defaultsKey), c.weekMarked);
    }
}

TEST(WeeklyNotificationScheduler, BodyCountsOnlyPendingSuggestionsWithoutASingularForm)
{
    const auto suggestion = [](SuggestionStatus status) {
        return WeeklySuggestion{.id = "s", .type = SuggestionKind::term, .payloadJson = "{}", .status = status};
    };
    // A missing list and a list with nothing pending share the generic text; a count appears from
    // one pending suggestion upwards.
    const struct {
        std::optional<std::vector<WeeklySuggestion>> suggestions;
        std::string body;
        const char* reason;
    } cases[] = {
        {std::nullopt, "New weekly report", "no suggestions array"},
        {std::vector{suggestion(SuggestionStatus::accepted), suggestion(SuggestionStatus::rejected)},
         "New weekly report", "only decided suggestions"},
        {std::vector{suggestion(SuggestionStatus::pending)}, "1 suggestions to review", "no singular form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const WeeklyReport report{
            .weekStart = "2026-11-30", .status = ReportStatus::success, .suggestions = c.suggestions};
        EXPECT_EQ(WeeklyNotificationScheduler::notificationFor(report).body, c.body);
    }
}

TEST_F(WeeklyReportServiceTest, DecisionsReturnTheServersAnswerAndConflictOnAnyFailure)
{
    const WeeklySuggestion suggestion{.id = "sug-1", .type = SuggestionKind::term, .payloadJson = "{}"};
    server.route(
        "PATCH", "/weekly-reports/suggestions/sug-1",
        Response{.status = 200, .body = R"({"id":"sug-1","type":"term","payload_json":"{}","status":"accepted"})"});
    const auto accepted = run(service->accept(suggestion, 7));
    ASSERT_EQ(accepted.kind, SuggestionPatchResult::Kind::ok);
    EXPECT_EQ(accepted.suggestion->status, SuggestionStatus::accepted);
    // The version passed to accept travels with the decision. The reject below passes none, and
    // its body then has no such key instead of a null.
    EXPECT_EQ(server.requests().back().body, R"({"status":"accepted","expected_config_version":7})");

    server.route("PATCH", "/weekly-reports/suggestions/sug-1", Response{.status = 409});
    EXPECT_EQ(run(service->accept(suggestion, 7)), SuggestionPatchResult::conflict());
    // A 404 is the one failure here with a result of its own; the 409 above and the dead
    // connection below both come back as a conflict.
    server.route("PATCH", "/weekly-reports/suggestions/sug-1", Response{.status = 404});
    EXPECT_EQ(run(service->reject(suggestion)), SuggestionPatchResult::notFound());
    EXPECT_EQ(server.requests().back().body, R"({"status":"rejected"})");

    std::string closed;
    {
        // The server lives only inside this block. Its address was real but nothing listens there
        // afterwards, so a request to it fails at the network level and not with an HTTP status.
        const HttpTestServer gone;
        closed = gone.baseURL();
    }
    const auto offline = makeService(std::make_shared<APIClient>(closed, "t"));
    EXPECT_EQ(run(offline->accept(suggestion, std::nullopt)), SuggestionPatchResult::conflict()) << "network down";
    EXPECT_EQ(requestsTo("/weekly-reports/latest"), 0u) << "a decision does not refresh";
}

// While the keyring is locked every request would go out with an empty bearer: none is sent, a
// report already shown stays, and a generation names the keyring instead of the service's refusal.
TEST_F(WeeklyReportServiceTest, WithoutTheAccountsIdentityNothingIsSentAndAGenerationNamesTheKeyring)
{
    latestReplies.thenReport(reportJson("2026-11-30", "success"));
    latestReplies.thenReport(reportJson("2026-11-30", "success"));
    // The report is finished, so no poll loop starts that could add requests to the count taken
    // next.
    run(service->refreshLatest(false));
    ASSERT_TRUE(service->latest.get());
    // Counts requests to every path, so the check at the end covers refresh, generation,
    // decisions, retry and archive together.
    const std::size_t sentBefore = server.requests().size();
    const WeeklySuggestion suggestion{.id = "sug-1", .type = SuggestionKind::term, .payloadJson = "{}"};

    identityReadable = false;
    run(service->refreshLatest(true));
    EXPECT_TRUE(service->identity.unavailable.get());
    EXPECT_TRUE(service->latest.get()) << "the report shown stays";
    EXPECT_FALSE(service->latestUnreadable.get()) << "not a failed fetch";
    run(service->generateNow());
    EXPECT_EQ(service->lastError.get(), std::string(IdentityUnavailableError::message));
    // With the identity locked, a decision gives the same result as a network failure, so a caller
    // cannot tell the two apart from this value.
    EXPECT_EQ(run(service->accept(suggestion, 7)), SuggestionPatchResult::conflict());
    EXPECT_EQ(run(service->reject(suggestion)), SuggestionPatchResult::conflict());
    EXPECT_FALSE(run(service->regenerateManually("2026-11-30")));
    run(service->reviveAndRefresh("2026-11-30"));
    run(service->loadArchive());
    EXPECT_EQ(server.requests().size(), sentBefore) << "nothing goes out without the identity";
    EXPECT_TRUE(desktop->delivered().empty());

    identityReadable = true;
    // The same service recovers on its next call, and the request count grows by exactly the one
    // fetch.
    run(service->refreshLatest(false));
    EXPECT_FALSE(service->identity.unavailable.get());
    EXPECT_EQ(server.requests().size(), sentBefore + 1);
}

TEST_F(WeeklyReportServiceTest, RegenerateRefreshesOnlyWhenTheServerTookTheRetry)
{
    latestReplies.thenReport(reportJson("2026-11-30", "pending"));
    // Success means status 200 exactly: a 202 is treated like the 500 and causes no fetch.
    const struct {
        int status;
        bool result;
        std::size_t fetches;
        const char* reason;
    } cases[] = {
        {202, false, 0, "anything but 200 is a refusal"},
        {500, false, 0, "a server error"},
        {200, true, 1, "taken: refreshed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        server.route("POST", "/weekly-reports/2026-11-30/retry", Response{.status = c.status, .body = "{}"});
        // The request log grows over the rows, so each row compares the difference and not the
        // total.
        const auto before = latestFetches();
        EXPECT_EQ(run(service->regenerateManually("2026-11-30")), c.result);
        EXPECT_EQ(latestFetches() - before, c.fetches);
    }
    std::string closed;
    {
        const HttpTestServer gone;
        closed = gone.baseURL();
    }
    const auto offline = makeService(std::make_shared<APIClient>(closed, "t"));
    EXPECT_FALSE(run(offline->regenerateManually("2026-11-30"))) << "a failed request";
}

TEST_F(WeeklyReportServiceTest, ReviveRefreshesWhateverTheServerSaid)
{
    latestReplies.thenReport(reportJson("2026-11-30", "pending"));
    // The retry is refused with a 503, yet the report is fetched and published all the same,
    // unlike the manual regeneration, which fetches only after a 200.
    server.route("POST", "/weekly-reports/2026-11-30/retry", Response{.status = 503});
    run(service->reviveAndRefresh("2026-11-30"));
    EXPECT_EQ(latestFetches(), 1u);
    EXPECT_EQ(service->latest.get()->status, ReportStatus::pending);
}

TEST_F(WeeklyReportServiceTest, AFailedGenerationShowsItsMessageAndTheFallbackReport)
{
    // Answers the fetch that follows the failed generation. Its submitted status is also what
    // starts the polling checked below.
    latestReplies.thenReport(reportJson("2026-11-30", "submitted"));
    server.route("POST", "/weekly-reports/generate", Response{.status = 429, .body = "slow down"});
    run(service->generateNow());
    // The expected text is built by the same error type from the same status and body, so the test
    // follows that type's wording.
    EXPECT_EQ(service->lastError.get(), std::string(APIError::httpError(429, "slow down").what()));
    EXPECT_EQ(service->latest.get()->status, ReportStatus::submitted);
    EXPECT_TRUE(service->isPolling()) << "the fallback report is being generated";
    EXPECT_FALSE(service->isRefreshing.get());

    server.route("POST", "/weekly-reports/generate", Response{.body = reportJson("2026-12-07", "success")});
    run(service->generateNow());
    EXPECT_EQ(service->lastError.get(), std::nullopt) << "cleared by the next generation";
    // This week appears only in the generation's own reply, so the report was taken from there and
    // not from the scripted fetch, which names 2026-11-30.
    EXPECT_EQ(service->latest.get()->weekStart, "2026-12-07");
}

// A malformed reply: the parser's own text goes to the log, the user reads what failed, and a
// report that could not be read is told apart from no report at all.
TEST_F(WeeklyReportServiceTest, AnUnreadableReplyIsSaidInPlainWordsAndToldApartFromNoReport)
{
    // Breaks off after the status key, so the HTTP call succeeds with 200 and the failure comes
    // from the parser.
    const std::string malformed = R"({"week_start": "2026-11-30", "status": )";
    platform::LogCapture log;
    platform::ConsoleCapture console;
    latestReplies.then(200, malformed);
    run(service->refreshLatest(false));
    EXPECT_EQ(service->latest.get(), std::nullopt);
    EXPECT_TRUE(service->latestUnreadable.get());
    EXPECT_TRUE(console.contains("[weekly] the latest report could not be loaded: [json.exception.parse_error"));

    server.route("POST", "/weekly-reports/generate", Response{.body = malformed});
    // The generation and its fallback fetch each need a malformed reply, as the fallback would
    // otherwise bring a readable report and clear the flag.
    latestReplies.then(200, malformed);
    run(service->generateNow());
    EXPECT_EQ(service->lastError.get(), std::string(UserFacingError::unreadableAnswerText));
    EXPECT_TRUE(log.contains("[weekly] generate report now failed: [json.exception.parse_error"));
    EXPECT_TRUE(service->latestUnreadable.get()) << "the fallback fetch failed too";

    latestReplies.thenReport(reportJson("2026-11-30", "success"));
    run(service->refreshLatest(false));
    EXPECT_FALSE(service->latestUnreadable.get());
    // The report is empty here just as after the malformed reply; the unreadable flag is what
    // tells the two cases apart.
    latestReplies.then(204);
    run(service->refreshLatest(false));
    EXPECT_EQ(service->latest.get(), std::nullopt);
    EXPECT_FALSE(service->latestUnreadable.get()) << "the server has no report: nothing failed";
}

TEST_F(WeeklyReportServiceTest, ArchiveAndDeviceTokenFailuresAreQuiet)
{
    server.route("GET", "/weekly-reports",
                 Response{.body = R"({"items":[)" + reportJson("2026-11-23", "success") + "]}"});
    run(service->loadArchive());
    ASSERT_EQ(service->archive.get().size(), 1u);
    EXPECT_EQ(server.requests().back().query, "limit=20&offset=0");

    // Replaces the route that gave one entry. The failed load empties the archive instead of
    // leaving the earlier entry in place.
    server.route("GET", "/weekly-reports", Response{.status = 500});
    run(service->loadArchive());
    EXPECT_TRUE(service->archive.get().empty());

    platform::ConsoleCapture console;
    server.route("POST", "/device-tokens/register", Response{.status = 500, .body = "no"});
    // The failure stays inside the call and shows up as console text, so a caller needs no handler
    // for it.
    EXPECT_NO_THROW(run(service->registerDeviceToken("abcd", "macos")));
    EXPECT_TRUE(console.contains("[weekly] registerDeviceToken failed: "));
}

// The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 moment, as the
// literals here are.
platform::Dates::TimePoint utc(const char* text)
{
    return *platform::Dates::fromISO8601(text);
}

TEST(WeeklyWindow, DueWeekIsTheMondayOfThePreviousWeekInUTC)
{
    // Take Wednesday 2026-12-09: its week began on Monday 2026-12-07, so the last completed one
    // began on 2026-11-30. In the row with an offset, 01:00 at +02:00 is 23:00 UTC on Sunday
    // 2026-12-06, still in the week of 2026-11-30, so the due week is 2026-11-23.
    const struct {
        const char* now;
        const char* week;
        const char* reason;
    } cases[] = {
        {"2026-12-09T10:00:00Z", "2026-11-30", "midweek"},
        {"2026-12-13T23:59:59Z", "2026-11-30", "Sunday belongs to the week that began on Monday"},
        {"2026-12-07T00:00:00Z", "2026-11-30", "the first moment of a week"},
        {"2026-12-06T23:59:59Z", "2026-11-23", "the last moment of the week before"},
        {"2027-01-01T12:00:00Z", "2026-12-21", "across the year"},
        {"2026-12-07T01:00:00+02:00", "2026-11-23", "the zone of the moment does not matter: UTC decides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(previousCompletedISOWeek(utc(c.now)), c.week);
    }
}

TEST(WeeklyWindow, OnlyASuccessfulReportOfTheDueWeekIsFinalized)
{
    const auto now = utc("2026-12-09T10:00:00Z");
    // At this moment the due week is 2026-11-30. The second check fails on the week and the third
    // on the status, so both conditions must hold.
    EXPECT_TRUE((WeeklyReport{.weekStart = "2026-11-30", .status = ReportStatus::success}).isFinalizedForDueWeek(now));
    EXPECT_FALSE((WeeklyReport{.weekStart = "2026-11-23", .status = ReportStatus::success}).isFinalizedForDueWeek(now));
    EXPECT_FALSE((WeeklyReport{.weekStart = "2026-11-30", .status = ReportStatus::failed}).isFinalizedForDueWeek(now));
}

} // namespace
} // namespace tarnwell
