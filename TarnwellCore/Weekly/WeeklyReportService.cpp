/*
 * Fetches weekly reports, publishes them for the window and sends the user's decisions to the
 * server. refreshLatest, the fallback in generateNow and the poll loop all read through
 * latestOrNone, which turns a failure into a flag beside an empty report. A published report that
 * is submitted makes startPollingIfNeeded spawn pollLoop, with pollingTask_ as the mark that a
 * loop is running. Cancellation is always rethrown, while other request errors become a published
 * state, a log line, false or a conflict.
 */
#include "TarnwellCore/Weekly/WeeklyReportService.hpp"

#include <exception>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"

namespace tarnwell {
namespace {

// What a fetch of the latest report gave.
struct LatestFetch {
    std::optional<WeeklyReport> report; // absent when the server has none or the fetch failed
    // Tells a failed fetch from a server without a report, since both leave `report` empty.
    bool failed = false;
};

// The latest report; a failure (logged) gives none. Only cancellation passes.
platform::Task<LatestFetch> latestOrNone(std::shared_ptr<const WeeklyAPIClient> api)
{
    LatestFetch fetched;
    try {
        auto fetching = api->getLatestWeeklyReport();
        fetched.report = co_await std::move(fetching);
    } catch (const platform::CancellationError&) {
        // Without this clause the catch-all below would turn a cancellation into a failed fetch,
        // and the caller would go on to clear `latest`.
        throw;
    } catch (...) {
        platform::Console::write("[weekly] the latest report could not be loaded: " +
                                 platform::describe(std::current_exception()));
        fetched.failed = true;
    }
    co_return fetched;
}

bool isSubmitted(const std::optional<WeeklyReport>& report)
{
    // An absent report counts as not submitted, so it neither starts a poll loop nor keeps one
    // going.
    return report && report->status == ReportStatus::submitted;
}

// `api` is none while the identity cannot be read: nothing is sent.
platform::Task<SuggestionPatchResult> decide(std::shared_ptr<const WeeklyAPIClient> api, std::string id,
                                             SuggestionStatus status, std::optional<std::int64_t> expectedVersion)
{
    // A conflict is returned instead of an exception, so the caller handles a locked identity just
    // like a refused decision.
    if (!api) {
        co_return SuggestionPatchResult::conflict();
    }
    try {
        auto patching = api->patchSuggestion(std::move(id), status, expectedVersion);
        co_return co_await std::move(patching);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // The card's conflict handling (refresh and show the current state) covers network errors too.
        co_return SuggestionPatchResult::conflict();
    }
}

} // namespace

std::shared_ptr<WeeklyReportService> WeeklyReportService::make(std::shared_ptr<const WeeklyAPIClient> api,
                                                               std::shared_ptr<WeeklyNotificationScheduling> notifier,
                                                               platform::Executor& mainExecutor, platform::Clock& clock,
                                                               std::function<bool()> identityReadable)
{
    // The constructor is private, so make_shared could not call it. The object has to be owned by
    // a shared_ptr because the operations use shared_from_this and the poll loop weak_from_this.
    return std::shared_ptr<WeeklyReportService>(
        new WeeklyReportService(std::move(api), std::move(notifier), mainExecutor, clock, std::move(identityReadable)));
}

WeeklyReportService::WeeklyReportService(std::shared_ptr<const WeeklyAPIClient> api,
                                         std::shared_ptr<WeeklyNotificationScheduling> notifier,
                                         platform::Executor& mainExecutor, platform::Clock& clock,
                                         std::function<bool()> identityReadable)
    : identity(std::move(identityReadable)),
      api_(std::move(api)),
      notifier_(std::move(notifier)),
      mainExecutor_(mainExecutor),
      clock_(clock)
{
}

WeeklyReportService::~WeeklyReportService()
{
    // The loop holds only a weak pointer and would end by itself after its sleep; cancelling
    // spares it that wait.
    stopPolling();
}

platform::Task<void> WeeklyReportService::refreshLatest(bool isBackground)
{
    // Members are used after each co_await, so this strong reference must stay in the coroutine
    // until its end, even though it is not otherwise read.
    const auto self = shared_from_this();
    if (!identity.open()) {
        co_return;
    }
    isRefreshing = true;
    auto fetching = latestOrNone(api_);
    LatestFetch fetched = co_await std::move(fetching);
    const std::optional<WeeklyReport>& report = fetched.report;
    // Set before `latest`, so that code reacting to the new report already finds the matching
    // flag.
    latestUnreadable = fetched.failed;
    // Must come before startPollingIfNeeded, which looks at `latest` and not at the local report.
    latest = report;
    // When no report came back, a running poll loop is left alone and decides by its own next
    // fetch.
    if (report) {
        if (report->status == ReportStatus::submitted) {
            startPollingIfNeeded();
        } else {
            stopPolling();
        }
        if (isBackground) {
            auto scheduling = notifier_->maybeSchedule(*report);
            // Awaited before the busy flag is cleared, so the refresh counts as running until the
            // notifier has decided.
            co_await std::move(scheduling);
        }
    }
    isRefreshing = false;
}

platform::Task<void> WeeklyReportService::loadArchive()
{
    const auto self = shared_from_this();
    std::vector<WeeklyReport> reports;
    try {
        if (!identity.open()) {
            // Thrown to reach the catch-all below, which gives a locked identity the same outcome
            // as a failed request: an empty archive.
            throw IdentityUnavailableError();
        }
        auto listing = api_->listWeeklyReports(archiveLimit, 0);
        reports = co_await std::move(listing);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        reports.clear();
    }
    // Assigned once at the end, so the old list stays visible during the request and also survives
    // a cancellation.
    archive = std::move(reports);
}

platform::Task<SuggestionPatchResult> WeeklyReportService::accept(WeeklySuggestion suggestion,
                                                                  std::optional<std::int64_t> termExpectedVersion)
{
    // The gate is asked now, and a null client tells decide to send nothing. decide gets its own
    // copies of everything, so the request does not use the service again.
    return decide(identity.open() ? api_ : nullptr, std::move(suggestion.id), SuggestionStatus::accepted,
                  termExpectedVersion);
}

platform::Task<SuggestionPatchResult> WeeklyReportService::reject(WeeklySuggestion suggestion)
{
    // A rejection carries no expected config version; only accept passes one on.
    return decide(identity.open() ? api_ : nullptr, std::move(suggestion.id), SuggestionStatus::rejected, std::nullopt);
}

platform::Task<void> WeeklyReportService::reviveAndRefresh(std::string week)
{
    const auto self = shared_from_this();
    try {
        if (!identity.open()) {
            throw IdentityUnavailableError();
        }
        auto reviving = api_->reviveReport(std::move(week));
        // The bool result is dropped on purpose: a refused retry and an accepted one are followed
        // by the same refresh.
        co_await std::move(reviving);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // The refresh below shows whatever state the report is in.
    }
    // Asks the identity gate again, so with the identity still locked this changes nothing.
    auto refreshing = refreshLatest(false);
    co_await std::move(refreshing);
}

platform::Task<bool> WeeklyReportService::regenerateManually(std::string week)
{
    const auto self = shared_from_this();
    bool taken = false;
    try {
        if (!identity.open()) {
            throw IdentityUnavailableError();
        }
        auto reviving = api_->reviveReport(std::move(week));
        taken = co_await std::move(reviving);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        co_return false;
    }
    // A refusal is a normal reply and not an exception, so it needs its own exit beside the
    // handler above.
    if (!taken) {
        co_return false;
    }
    // Run as a foreground refresh, so the notifier is not told about a report the user has just
    // asked for.
    auto refreshing = refreshLatest(false);
    co_await std::move(refreshing);
    co_return true;
}

platform::Task<void> WeeklyReportService::registerDeviceToken(std::string token, std::string platform)
{
    const auto self = shared_from_this();
    try {
        auto registering = api_->registerDeviceToken(std::move(token), std::move(platform));
        co_await std::move(registering);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // The parameter `platform` does not hide the namespace here, because a name before :: is
        // looked up only among namespaces and types.
        platform::Console::write("[weekly] registerDeviceToken failed: " +
                                 platform::describe(std::current_exception()));
    }
}

platform::Task<void> WeeklyReportService::generateNow()
{
    const auto self = shared_from_this();
    // Returns before the busy flag and `latest` are touched; only the error text changes.
    if (!identity.open()) {
        lastError = std::string(IdentityUnavailableError::message);
        co_return;
    }
    lastError = std::nullopt;
    isRefreshing = true;
    // Carries the message out of the handler, since co_await is not allowed inside a catch block
    // and the fallback fetch has to wait for its end.
    std::optional<std::string> failure;
    try {
        auto generating = api_->generateReportNow();
        latest = co_await std::move(generating);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        failure = UserFacingError::describe(std::current_exception(), log_, "[weekly] generate report now");
    }
    if (failure) {
        lastError = failure;
        // The request may have failed while the server still holds a report, so the newest one is
        // fetched and replaces `latest`. The error text stays set even when this fetch succeeds.
        auto fetching = latestOrNone(api_);
        LatestFetch fetched = co_await std::move(fetching);
        latestUnreadable = fetched.failed;
        latest = std::move(fetched.report);
    }
    // Serves both paths, as `latest` now holds either the generated report or the fallback.
    startPollingIfNeeded();
    isRefreshing = false;
}

void WeeklyReportService::startPollingIfNeeded()
{
    // An occupied handle means that a loop already runs, so repeated refreshes of a submitted
    // report do not start a second one.
    if (pollingTask_ || !isSubmitted(latest.get())) {
        return;
    }
    // The loop gets a weak pointer because a strong one would keep the service alive for as long
    // as it polls. The client is passed separately, so a fetch under way does not depend on the
    // service.
    pollingTask_ = platform::spawn(mainExecutor_, pollLoop(weak_from_this(), api_), clock_);
}

void WeeklyReportService::stopPolling()
{
    if (pollingTask_) {
        pollingTask_->cancel();
        // Emptying the handle is as necessary as cancelling: startPollingIfNeeded would otherwise
        // take the cancelled loop for a running one.
        pollingTask_.reset();
    }
}

platform::Task<void> WeeklyReportService::pollLoop(std::weak_ptr<WeeklyReportService> weakSelf,
                                                   std::shared_ptr<const WeeklyAPIClient> api)
{
    // A cancelled loop (its sleep or fetch throws CancellationError) ends without touching the
    // service: a newer loop may own `pollingTask_` by then.
    while (true) {
        // Sleeps first because the report that started the loop has only just arrived; the first
        // repeat comes 10 s later.
        co_await platform::sleepFor(submittedPollInterval);
        // Saves a request when the service has gone during the sleep.
        if (weakSelf.expired()) {
            co_return;
        }
        auto fetching = latestOrNone(api);
        LatestFetch fetched = co_await std::move(fetching);
        // The loop may have been cancelled while the fetch still completed. Without this check it
        // would overwrite `latest` and could clear the handle of a newer loop.
        platform::checkCancellation();
        // Locked only after the fetch and released at the end of each round, so the loop does not
        // hold the service during its waits.
        const auto self = weakSelf.lock();
        if (!self) {
            co_return;
        }
        std::optional<WeeklyReport>& report = fetched.report;
        self->latestUnreadable = fetched.failed;
        // Worked out before the move below, which leaves the local report with unspecified
        // contents.
        const bool stillSubmitted = isSubmitted(report);
        self->latest = std::move(report);
        if (!stillSubmitted) {
            // Frees the slot so that a later submitted report can start a new loop. A failed fetch
            // also ends here, as it gives no report.
            self->pollingTask_.reset();
            co_return;
        }
    }
}

} // namespace tarnwell
