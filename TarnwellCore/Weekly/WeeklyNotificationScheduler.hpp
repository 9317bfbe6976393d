#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Notifications/NotificationRequest.hpp"
#include "Platform/Notifications/UserNotificationCenter.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Weekly/WeeklyNotificationScheduling.hpp"

namespace tarnwell {

// Tells the user of a new weekly report with one desktop notification per report week.
// Calls are serialised per instance; the desktop calls run on the blocking pool.
class WeeklyNotificationScheduler final : public WeeklyNotificationScheduling {
public:
    // Standard user-defaults key holding the week last notified (or attempted).
    static constexpr std::string_view defaultsKey = "weeklyReportLastNotifiedWeek";

    // `defaults` and `blockingPool` must outlive every call.
    explicit WeeklyNotificationScheduler(std::shared_ptr<platform::UserNotificationCenter> center,
                                         platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                                         platform::Executor& blockingPool = platform::ThreadPool::shared());

    // Nothing when the report's week was notified already, or when notifications are not
    // authorised (the week stays unmarked, so a later refresh tries again). Otherwise posts
    // `notificationFor(report)` and marks the week, also when the desktop refused it.
    platform::Task<void> maybeSchedule(WeeklyReport report) override;

    // Title "📊 Weekly Report"; body "<n> suggestions to review" for n ≥ 1 pending suggestions,
    // else "New weekly report"; identifier "weekly-<week>", silent, user info {"weekStart": week}.
    static platform::NotificationRequest notificationFor(const WeeklyReport& report);

private:
    struct State;

    static void schedule(State& state, const WeeklyReport& report);

    std::shared_ptr<State> state_;
    platform::Executor* blockingPool_;
};

} // namespace tarnwell
