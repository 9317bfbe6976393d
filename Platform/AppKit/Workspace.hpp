#pragma once

#include "Platform/AppKit/RunningApplication.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

#include <optional>
#include <string_view>

namespace platform {

// The desktop's applications as this process sees them.
class Workspace {
public:
    // Posted on notificationCenter() when another application becomes frontmost; the object is
    // the std::optional<RunningApplication> now frontmost.
    static constexpr std::string_view didActivateApplicationNotification = "didActivateApplication";
    // Posted when an application's last window is gone; the object is its RunningApplication.
    static constexpr std::string_view didTerminateApplicationNotification = "didTerminateApplication";
    // Posted when the screens blank (the screen saver starts); no object.
    static constexpr std::string_view screensDidSleepNotification = "screensDidSleep";
    // Posted when the machine is about to suspend; no object.
    static constexpr std::string_view willSleepNotification = "willSleep";

    virtual ~Workspace() = default;

    // The application whose window is active; none when no window is.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Where the workspace posts its notifications (from its own thread).
    virtual NotificationCenter& notificationCenter() = 0;
};

} // namespace platform
