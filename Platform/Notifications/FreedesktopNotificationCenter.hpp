#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Notifications/UserNotificationCenter.hpp"

namespace platform {

// Notifications through the freedesktop notification service ("org.freedesktop.Notifications")
// on the session bus. Each call opens a private bus connection, so a service or bus that starts
// after the application is found, and closes it again. The identifier and the user info travel
// as hints "x-tarnwell-identifier" and "x-tarnwell-<key>"; a silent request adds "suppress-sound".
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    // The longest any one bus call may take.
    static constexpr std::chrono::milliseconds callTimeout{5000};

    // `applicationName` is shown by the desktop as the sender. `busAddress`: a D-Bus address; none
    // means the session bus the environment names.
    explicit FreedesktopNotificationCenter(std::string applicationName,
                                           std::optional<std::string> busAddress = std::nullopt);

    // `authorized` when the service answers its server-information call (a bus may start it on
    // demand); `denied` when there is no bus or nothing answers.
    NotificationAuthorization authorizationStatus() override;
    // Throws NotificationError with the bus's message when there is no bus or the service refuses.
    void add(const NotificationRequest& request) override;

private:
    std::string applicationName_;
    std::optional<std::string> busAddress_;
};

} // namespace platform
