#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Weekly/SuggestionPatchResult.hpp"
#include "TarnwellCore/Weekly/WeeklyReport.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

namespace tarnwell {

// What the Vocabulary screen uses of a weekly report service: its published state and the
// operations its cards start. Confined to the main executor like the service itself; operations
// never throw (bar cancellation of the caller).
class WeeklyReportSource {
public:
    virtual ~WeeklyReportSource() = default;

    virtual platform::Published<std::optional<WeeklyReport>>& latest() = 0;
    virtual platform::Published<bool>& isRefreshing() = 0;
    // The text of the last failed generation; cleared when the next one starts.
    virtual platform::Published<std::optional<std::string>>& lastError() = 0;
    // True when the last fetch of the latest report failed (latest() is then absent).
    virtual platform::Published<bool>& latestUnreadable() = 0;
    // True while the account's identity cannot be read (the keyring is locked): nothing was sent.
    virtual platform::Published<bool>& identityUnavailable() = 0;

    // Fetches the latest report into latest() (absent when there is none or the fetch failed).
    virtual platform::Task<void> refreshLatest(bool isBackground) = 0;
    // The server's answer to the decision; conflict when the request failed in any other way.
    // latest() is not changed.
    virtual platform::Task<SuggestionPatchResult> accept(WeeklySuggestion suggestion,
                                                         std::optional<std::int64_t> termExpectedVersion) = 0;
    virtual platform::Task<SuggestionPatchResult> reject(WeeklySuggestion suggestion) = 0;
    virtual platform::Task<void> generateNow() = 0;
    // True when the server took the retry (then the latest report is refreshed).
    virtual platform::Task<bool> regenerateManually(std::string week) = 0;
    // The same retry whatever its outcome, then a refresh.
    virtual platform::Task<void> reviveAndRefresh(std::string week) = 0;
};

} // namespace tarnwell
