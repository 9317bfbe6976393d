#pragma once

#include "Platform/AppKit/Workspace.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// A workspace whose frontmost application the test sets.
class InMemoryWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override
    {
        const std::lock_guard lock(mutex_);
        return frontmost_;
    }
    NotificationCenter& notificationCenter() override { return center_; }

    // Makes `application` frontmost and posts the activation.
    void activate(std::optional<RunningApplication> application)
    {
        {
            const std::lock_guard lock(mutex_);
            frontmost_ = application;
        }
        center_.post(std::string(didActivateApplicationNotification), application);
    }

    // Posts that `application` quit.
    void terminate(const RunningApplication& application)
    {
        center_.post(std::string(didTerminateApplicationNotification), application);
    }
    // Posts a sleep notification without an object (screensDidSleepNotification or willSleepNotification).
    void sleep(std::string_view notification) { center_.post(std::string(notification)); }

private:
    std::mutex mutex_;
    std::optional<RunningApplication> frontmost_;
    NotificationCenter center_;
};

} // namespace platform
