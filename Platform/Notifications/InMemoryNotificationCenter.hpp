#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Notifications/UserNotificationCenter.hpp"

namespace platform {

// A notification center for tests: remembers what was added, answers a set authorisation and
// can be told to refuse the next additions.
class InMemoryNotificationCenter final : public UserNotificationCenter {
public:
    NotificationAuthorization authorizationStatus() override;
    // Records the request, or throws NotificationError with the set refusal (the request is then
    // not recorded).
    void add(const NotificationRequest& request) override;

    void setAuthorization(NotificationAuthorization authorization);
    // Every later add throws NotificationError(reason); none: adds succeed again.
    void refuseAdds(std::optional<std::string> reason);

    std::vector<NotificationRequest> delivered() const;
    // How often authorizationStatus() was asked.
    int authorizationQueries() const;

private:
    mutable std::mutex mutex_;
    NotificationAuthorization authorization_ = NotificationAuthorization::authorized;
    std::optional<std::string> refusal_;
    std::vector<NotificationRequest> delivered_;
    int authorizationQueries_ = 0;
};

} // namespace platform
