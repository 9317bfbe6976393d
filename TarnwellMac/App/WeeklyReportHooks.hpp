#pragma once

#include "Platform/Runtime/Task.hpp"

#include <string>

namespace tarnwell {

// What the shell asks of the weekly report service: refreshing the latest report and handing it
// the push token. Both are main-executor calls that report their own failures and never throw.
class WeeklyReportHooks {
public:
    virtual ~WeeklyReportHooks() = default;

    virtual platform::Task<void> refreshLatest(bool isBackground) = 0;
    virtual platform::Task<void> registerDeviceToken(std::string token, std::string platformName) = 0;
};

} // namespace tarnwell
