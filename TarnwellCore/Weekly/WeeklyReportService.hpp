#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/AccountIdentityGate.hpp"
#include "TarnwellCore/Weekly/WeeklyAPIClient.hpp"
#include "TarnwellCore/Weekly/WeeklyNotificationScheduling.hpp"

namespace tarnwell {

// Owns the weekly report the main window shows: the latest report, the archive, a busy flag and
// the last error text, all published. While the latest report is being generated on the server
// ("submitted") it fetches it again every 10 s until it leaves that state.
//
// Confined to the main executor: create it there, call it there, read and observe its fields
// there. Operations never throw (bar cancellation of the caller); failures show as described per
// operation. Each operation keeps the service alive until it ends; a poll loop holds it weakly and
// ends when the service goes. Every request needs the account's identity: while it cannot be read
// (the keyring is locked) an operation sends nothing and `identity.unavailable` says so.
class WeeklyReportService : public std::enable_shared_from_this<WeeklyReportService> {
public:
    static constexpr std::chrono::seconds submittedPollInterval{10};
    static constexpr std::int64_t archiveLimit = 20;

    // Nothing is fetched yet. The poll loop runs on `mainExecutor` and sleeps on `clock`; both
    // must outlive the service. `identityReadable`: whether the account's identity can be read now.
    static std::shared_ptr<WeeklyReportService> make(std::shared_ptr<const WeeklyAPIClient> api,
                                                     std::shared_ptr<WeeklyNotificationScheduling> notifier,
                                                     platform::Executor& mainExecutor, platform::Clock& clock,
                                                     std::function<bool()> identityReadable);
    ~WeeklyReportService();
    WeeklyReportService(const WeeklyReportService&) = delete;
    WeeklyReportService& operator=(const WeeklyReportService&) = delete;

    platform::Published<std::optional<WeeklyReport>> latest;
    platform::Published<std::vector<WeeklyReport>> archive;
    // True while refreshLatest or generateNow runs.
    platform::Published<bool> isRefreshing{false};
    // The message of the last failed generateNow, in the user's words (the details go to the log);
    // cleared when the next one starts.
    platform::Published<std::optional<std::string>> lastError;
    // True when the last fetch of the latest report failed: `latest` is then absent although the
    // server may hold a report.
    platform::Published<bool> latestUnreadable{false};
    // Asked before each request; `identity.unavailable` is true while the identity cannot be read.
    AccountIdentityGate identity;

    // Fetches the latest report into `latest` (absent when there is none or the fetch failed; a
    // failure sets `latestUnreadable` and is logged). A "submitted" report starts polling, any other report ends it.
    // Only a background refresh (timer, becoming active) hands the report to the notifier. Without the identity nothing
    // is fetched and nothing changes.
    platform::Task<void> refreshLatest(bool isBackground);
    // The first page of older reports into `archive`; empty on any error.
    platform::Task<void> loadArchive();
    // The server's answer to the decision; `conflict` when the request failed for any reason or
    // was not sent for want of the identity. `latest` is not changed: the caller refreshes.
    platform::Task<SuggestionPatchResult> accept(WeeklySuggestion suggestion,
                                                 std::optional<std::int64_t> termExpectedVersion);
    platform::Task<SuggestionPatchResult> reject(WeeklySuggestion suggestion);
    // Asks the server to retry the week (whatever it answers), then refreshes in the foreground.
    platform::Task<void> reviveAndRefresh(std::string week);
    // True when the server took the retry (then refreshed); false, without refreshing, when it
    // refused, the request failed or the identity could not be read.
    platform::Task<bool> regenerateManually(std::string week);
    // A failure prints "[weekly] registerDeviceToken failed: <error>".
    platform::Task<void> registerDeviceToken(std::string token, std::string platform);
    // Generates the report now. On failure `lastError` gets the error's message (a reply that cannot
    // be decoded says so in plain words) and `latest` the report a fallback fetch gives (absent when
    // that fails too). Polls when the result is
    // "submitted". Without the identity `lastError` names the keyring and nothing else changes.
    platform::Task<void> generateNow();

    // Whether a poll loop runs.
    bool isPolling() const { return pollingTask_.has_value(); }

private:
    WeeklyReportService(std::shared_ptr<const WeeklyAPIClient> api,
                        std::shared_ptr<WeeklyNotificationScheduling> notifier, platform::Executor& mainExecutor,
                        platform::Clock& clock, std::function<bool()> identityReadable);

    void startPollingIfNeeded();
    void stopPolling();
    static platform::Task<void> pollLoop(std::weak_ptr<WeeklyReportService> weakSelf,
                                         std::shared_ptr<const WeeklyAPIClient> api);

    std::shared_ptr<const WeeklyAPIClient> api_;
    std::shared_ptr<WeeklyNotificationScheduling> notifier_;
    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    std::optional<platform::TaskHandle<void>> pollingTask_;
    platform::Logger log_{"com.tarnwell.core", "weekly"};
};

} // namespace tarnwell
