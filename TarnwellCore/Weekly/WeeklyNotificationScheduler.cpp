/*
 * Posts at most one desktop notification for a report week and remembers that week in the user
 * defaults. maybeSchedule hands the work to the blocking pool, where schedule compares the stored
 * week, checks permission, posts and then stores the week, all under one lock.
 */
#include "TarnwellCore/Weekly/WeeklyNotificationScheduler.hpp"

#include <algorithm>
#include <mutex>

#include "Platform/Notifications/NotificationError.hpp"
#include "Platform/Runtime/RunBlocking.hpp"

namespace tarnwell {

// Held by shared_ptr so that a running job can outlast the scheduler itself. The defaults are only
// referenced and have to live as long as the job.
struct WeeklyNotificationScheduler::State {
    State(std::shared_ptr<platform::UserNotificationCenter> center, platform::UserDefaults& defaults)
        : center(std::move(center)), defaults(defaults)
    {
    }

    std::shared_ptr<platform::UserNotificationCenter> center;
    platform::UserDefaults& defaults;
    std::mutex mutex; // one decision at a time, so a week is posted once
};

WeeklyNotificationScheduler::WeeklyNotificationScheduler(std::shared_ptr<platform::UserNotificationCenter> center,
                                                         platform::UserDefaults& defaults,
                                                         platform::Executor& blockingPool)
    : state_(std::make_shared<State>(std::move(center), defaults)), blockingPool_(&blockingPool)
{
}

platform::Task<void> WeeklyNotificationScheduler::maybeSchedule(WeeklyReport report)
{
    // The job owns the state: a cancelled caller leaves it running to its end.
    auto deciding = [state = state_, report = std::move(report)] { schedule(*state, report); };
    co_await platform::runBlocking(*blockingPool_, std::move(deciding));
}

platform::NotificationRequest WeeklyNotificationScheduler::notificationFor(const WeeklyReport& report)
{
    // An absent list counts as zero. With three suggestions, one of them accepted, the count is 2
    // and the body reads "2 suggestions to review"; with all decided it falls back to the general
    // text.
    const auto pending = report.suggestions ? std::count_if(report.suggestions->begin(), report.suggestions->end(),
                                                            [](const WeeklySuggestion& suggestion) {
                                                                return suggestion.status == SuggestionStatus::pending;
                                                            })
                                            : 0;
    return platform::NotificationRequest{
        .identifier = "weekly-" + report.weekStart,
        .title = "📊 Weekly Report",
        .body = pending >= 1 ? std::to_string(pending) + " suggestions to review" : "New weekly report",
        .playsSound = false,
        .userInfo = {{"weekStart", report.weekStart}},
    };
}

void WeeklyNotificationScheduler::schedule(State& state, const WeeklyReport& report)
{
    // Held from the comparison to the final set. Two jobs for the same week would otherwise both
    // find it unmarked and both post; now the second waits and then returns at the comparison.
    const std::lock_guard lock(state.mutex);
    // Only equality is tested and only one week is stored, so a report for any other week, even an
    // older one, goes on to the permission check.
    if (state.defaults.string(defaultsKey) == report.weekStart) {
        return;
    }
    if (state.center->authorizationStatus() != platform::NotificationAuthorization::authorized) {
        return;
    }
    try {
        state.center->add(notificationFor(report));
    } catch (const platform::NotificationError&) {
        // A refused notification counts as done: the week is not offered again.
    }
    // Comes after add, so an exception other than NotificationError leaves the week unmarked.
    state.defaults.set(defaultsKey, report.weekStart);
}

} // namespace tarnwell
