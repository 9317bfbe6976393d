/*
 * Adapts the weekly report service to the WeeklyReportHooks interface by passing both calls
 * straight through. Neither override is a coroutine, so the caller awaits the service's own task.
 */
#pragma once

#include "TarnwellCore/Weekly/WeeklyReportService.hpp"
#include "TarnwellMac/App/WeeklyReportHooks.hpp"

#include <memory>
#include <string>
#include <utility>

namespace tarnwell {

// The weekly report service as the shell's delegate and timer use it.
class WeeklyReportServiceHooks final : public WeeklyReportHooks {
public:
    // Must not be null: both calls dereference it without a check.
    explicit WeeklyReportServiceHooks(std::shared_ptr<WeeklyReportService> service) : service_(std::move(service)) {}

    platform::Task<void> refreshLatest(bool isBackground) override { return service_->refreshLatest(isBackground); }
    platform::Task<void> registerDeviceToken(std::string token, std::string platformName) override
    {
        return service_->registerDeviceToken(std::move(token), std::move(platformName));
    }

private:
    std::shared_ptr<WeeklyReportService> service_;
};

} // namespace tarnwell
