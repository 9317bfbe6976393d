#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskScope.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "TarnwellMac/App/WeeklyReportHooks.hpp"

#include <chrono>
#include <memory>

namespace tarnwell {

// Refreshes the latest weekly report in the background every 4 hours, each time the application
// becomes active and each time the account's identity becomes readable (a refresh while the keyring
// was locked sent nothing). The start-up makes one, starts it and keeps it for the whole run. A
// refresh still under way when the timer goes is cancelled, and its frame gone, before the timer's
// fields go.
class WeeklyReportTimer final : public std::enable_shared_from_this<WeeklyReportTimer> {
    struct Token {};

public:
    static constexpr std::chrono::seconds refreshInterval{14'400};
    static constexpr std::chrono::seconds refreshTolerance{1'440};

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        platform::NotificationCenter& notifications;
    };

    static std::shared_ptr<WeeklyReportTimer> make(Environment environment, std::shared_ptr<WeeklyReportHooks> service);
    WeeklyReportTimer(Token, Environment environment, std::shared_ptr<WeeklyReportHooks> service);

    // Main executor. The first timer refresh comes 4 hours later (the start-up makes the first one
    // itself); a second start replaces the timer and the observers.
    void start();

private:
    void refresh();

    Environment env_;
    std::shared_ptr<WeeklyReportHooks> service_;
    platform::TimerHandle timer_;
    platform::NotificationCenter::Observation activationObserver_;
    platform::NotificationCenter::Observation identityObserver_;
    // Last: ended first, while the fields its refreshes read are still there.
    platform::TaskScope refreshes_;
};

} // namespace tarnwell
