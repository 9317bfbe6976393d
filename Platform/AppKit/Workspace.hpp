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

    virtual ~Workspace() = default;

    // The application whose window is active; none when no window is.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Where the workspace posts its notifications (from its own thread).
    virtual NotificationCenter& notificationCenter() = 0;
};

} // namespace platform
