/*
 * Keeps accepted requests in a list and answers with whatever state was set beforehand. One mutex
 * guards all the fields, and each method holds it throughout, so a test may steer and inspect the
 * object while other threads use it. The set authorization has no effect on add(); only a refusal
 * stops it.
 */
#include "Platform/Notifications/InMemoryNotificationCenter.hpp"

#include "Platform/Notifications/NotificationError.hpp"

namespace platform {

NotificationAuthorization InMemoryNotificationCenter::authorizationStatus()
{
    const std::lock_guard lock(mutex_);
    ++authorizationQueries_;
    return authorization_;
}

void InMemoryNotificationCenter::add(const NotificationRequest& request)
{
    const std::lock_guard lock(mutex_);
    if (refusal_) {
        throw NotificationError(*refusal_);
    }
    delivered_.push_back(request);
}

void InMemoryNotificationCenter::setAuthorization(NotificationAuthorization authorization)
{
    const std::lock_guard lock(mutex_);
    authorization_ = authorization;
}

void InMemoryNotificationCenter::refuseAdds(std::optional<std::string> reason)
{
    const std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
}

std::vector<NotificationRequest> InMemoryNotificationCenter::delivered() const
{
    const std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later adds do not change it.
    return delivered_;
}

int InMemoryNotificationCenter::authorizationQueries() const
{
    const std::lock_guard lock(mutex_);
    return authorizationQueries_;
}

} // namespace platform
