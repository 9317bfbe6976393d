/*
 * Feeds three triggers, a repeating timer and two notifications, into one refresh that runs in a
 * task scope on the main executor.
 */
#include "TarnwellMac/App/WeeklyReportTimer.hpp"

#include "Platform/Foundation/Console.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"

namespace tarnwell {

std::shared_ptr<WeeklyReportTimer> WeeklyReportTimer::make(Environment environment,
                                                           std::shared_ptr<WeeklyReportHooks> service)
{
    return std::make_shared<WeeklyReportTimer>(Token{}, std::move(environment), std::move(service));
}

WeeklyReportTimer::WeeklyReportTimer(Token, Environment environment, std::shared_ptr<WeeklyReportHooks> service)
    : env_(std::move(environment)), service_(std::move(service)), refreshes_(env_.mainExecutor, env_.clock)
{
}

void WeeklyReportTimer::start()
{
    // The callbacks hold a weak pointer because this object owns the timer and observers that hold
    // them; a strong one would form a cycle and keep it alive.
    std::weak_ptr<WeeklyReportTimer> weak = weak_from_this();
    const auto refreshIfAlive = [weak] {
        if (auto self = weak.lock()) {
            self->refresh();
        }
    };
    timer_.cancel();
    timer_ = env_.clock.scheduleRepeating(refreshInterval, env_.mainExecutor, refreshIfAlive, refreshTolerance);
    // Captures by reference because it is used only inside this call; the observer it registers
    // outlives the call and so takes its own copy of refreshIfAlive.
    const auto refreshOn = [&](std::string_view name) {
        return env_.notifications.addObserver(std::string(name), env_.mainExecutor,
                                              [refreshIfAlive](const platform::Notification&) { refreshIfAlive(); });
    };
    activationObserver_ = refreshOn(AppNotifications::applicationDidBecomeActive);
    identityObserver_ = refreshOn(AppNotifications::accountIdentityDidBecomeReadable);
    platform::Console::write("[WeeklyTimer] Started 4h + didBecomeActive refresh");
}

void WeeklyReportTimer::refresh()
{
    refreshes_.spawnNamed("weekly.refresh", service_->refreshLatest(true));
}

} // namespace tarnwell
