#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Weekly/SuggestionPatchResult.hpp"
#include "TarnwellCore/Weekly/SuggestionStatus.hpp"
#include "TarnwellCore/Weekly/WeeklyReport.hpp"

namespace tarnwell {

// What the weekly report service needs of the service client; APIClient provides it over HTTP.
class WeeklyAPIClient {
public:
    virtual ~WeeklyAPIClient() = default;

    // The newest report; absent when the server has none yet.
    virtual platform::Task<std::optional<WeeklyReport>> getLatestWeeklyReport() const = 0;
    virtual platform::Task<std::vector<WeeklyReport>> listWeeklyReports(std::int64_t limit,
                                                                        std::int64_t offset) const = 0;
    virtual platform::Task<SuggestionPatchResult>
    patchSuggestion(std::string id, SuggestionStatus status,
                    std::optional<std::int64_t> expectedConfigVersion) const = 0;
    // Whether the server took the retry (status 200).
    virtual platform::Task<bool> reviveReport(std::string week) const = 0;
    virtual platform::Task<void> registerDeviceToken(std::string token, std::string platform) const = 0;
    virtual platform::Task<WeeklyReport> generateReportNow() const = 0;
};

} // namespace tarnwell
