#pragma once

namespace platform {

// Whether the desktop shows this application's notifications.
enum class NotificationAuthorization {
    authorized, // a notification service answers
    denied,     // nothing answers: a notification would go nowhere
};

} // namespace platform
