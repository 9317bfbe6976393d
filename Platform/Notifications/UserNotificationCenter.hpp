#pragma once

#include "Platform/Notifications/NotificationAuthorization.hpp"
#include "Platform/Notifications/NotificationRequest.hpp"

namespace platform {

// The desktop's notification service. Calls block their thread for at most a few seconds and are
// safe from any thread.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // Asked anew on every call: a notification service may come and go with the session.
    virtual NotificationAuthorization authorizationStatus() = 0;
    // Shows the notification now. Throws NotificationError when the desktop does not take it.
    virtual void add(const NotificationRequest& request) = 0;
};

} // namespace platform
