#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Dates.hpp"
#include "TarnwellCore/Weekly/ReportStatus.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

namespace tarnwell {

// The service's weekly analysis of the account's dictations, identified by its week.
struct WeeklyReport {
    std::string weekStart; // "yyyy-MM-dd", the week's Monday in UTC
    ReportStatus status = ReportStatus::pending;
    std::optional<std::string> summaryMd;
    std::optional<std::string> statsJson; // the text of a JSON document, carried as is
    std::int64_t retryCount = 0;
    std::optional<std::string> lastError;
    std::optional<std::int64_t> inputRecordCount;
    std::optional<std::int64_t> filteredRecordCount;
    std::int64_t recordsDropped = 0;
    std::optional<std::int64_t> tokensUsed;
    std::optional<std::int64_t> completedAt; // server timestamp, carried as is
    std::optional<std::int64_t> previousCount;
    std::optional<std::vector<WeeklySuggestion>> suggestions;

    const std::string& id() const { return weekStart; }
    // True for a complete report of the week that is due at `now` (see previousCompletedISOWeek).
    bool isFinalizedForDueWeek(platform::Dates::TimePoint now) const;
    friend bool operator==(const WeeklyReport&, const WeeklyReport&) = default;
};

// Keys in the wire's order ("week_start", "status", "suggestions", "summary_md", ...); absent
// optionals are left out. Decoding fails for an unknown report status or an unknown kind or status
// of any suggestion.
void to_json(nlohmann::ordered_json& json, const WeeklyReport& report);
void from_json(const nlohmann::json& json, WeeklyReport& report);

} // namespace tarnwell
