#pragma once

#include <map>
#include <string>

namespace platform {

// One desktop notification, delivered at once.
struct NotificationRequest {
    std::string identifier; // names the notification to the application (e.g. "weekly-2026-11-30")
    std::string title;
    std::string body;
    bool playsSound = false;
    std::map<std::string, std::string> userInfo;

    friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

} // namespace platform
