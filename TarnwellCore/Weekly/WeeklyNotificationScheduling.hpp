#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Weekly/WeeklyReport.hpp"

namespace tarnwell {

// Receives every report a background refresh fetched and decides whether to tell the user.
class WeeklyNotificationScheduling {
public:
    virtual ~WeeklyNotificationScheduling() = default;

    // Never throws (bar cancellation of the caller).
    virtual platform::Task<void> maybeSchedule(WeeklyReport report) = 0;
};

} // namespace tarnwell
