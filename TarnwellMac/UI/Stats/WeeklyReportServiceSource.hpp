/*
 * Adapts a shared weekly report service to the interface the Vocabulary screen works with. Each
 * accessor hands out a reference to the service's own published object, so both sides look at the
 * same state with nothing copied or kept in step here. The operations pass their arguments on and
 * return the service's task as it is.
 */
#pragma once

#include <memory>

#include "TarnwellCore/Weekly/WeeklyReportService.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

namespace tarnwell {

// The Vocabulary screen's view of a weekly report service: its fields and operations as they are.
class WeeklyReportServiceSource final : public WeeklyReportSource {
public:
    explicit WeeklyReportServiceSource(std::shared_ptr<WeeklyReportService> service) : service_(std::move(service)) {}

    platform::Published<std::optional<WeeklyReport>>& latest() override { return service_->latest; }
    platform::Published<bool>& isRefreshing() override { return service_->isRefreshing; }
    platform::Published<std::optional<std::string>>& lastError() override { return service_->lastError; }
    platform::Published<bool>& latestUnreadable() override { return service_->latestUnreadable; }
    // This flag belongs to the service's identity member, unlike the others, which sit on the
    // service itself.
    platform::Published<bool>& identityUnavailable() override { return service_->identity.unavailable; }

    platform::Task<void> refreshLatest(bool isBackground) override { return service_->refreshLatest(isBackground); }
    platform::Task<SuggestionPatchResult> accept(WeeklySuggestion suggestion,
                                                 std::optional<std::int64_t> termExpectedVersion) override
    {
        return service_->accept(std::move(suggestion), termExpectedVersion);
    }
    platform::Task<SuggestionPatchResult> reject(WeeklySuggestion suggestion) override
    {
        return service_->reject(std::move(suggestion));
    }
    platform::Task<void> generateNow() override { return service_->generateNow(); }
    platform::Task<bool> regenerateManually(std::string week) override
    {
        return service_->regenerateManually(std::move(week));
    }
    platform::Task<void> reviveAndRefresh(std::string week) override
    {
        return service_->reviveAndRefresh(std::move(week));
    }

private:
    // Must not be null, as the members above use it unchecked. Sharing ownership keeps the service
    // behind the returned references alive at least as long as this object.
    std::shared_ptr<WeeklyReportService> service_;
};

} // namespace tarnwell
