/*
 * Routes each permission to the checker's own status field, request or settings call, so callers
 * watch the checker's live state rather than a copy.
 */
#include "TarnwellMac/UI/Settings/CheckerPermissions.hpp"

namespace tarnwell {

CheckerPermissions::CheckerPermissions(std::shared_ptr<PermissionsChecker> checker) : checker_(std::move(checker)) {}

platform::Published<PermissionStatus>& CheckerPermissions::status(Permission permission)
{
    // The reference points into the checker, so it is good only as long as the checker lives.
    switch (permission) {
    case Permission::microphone:
        return checker_->microphoneStatus;
    case Permission::accessibility:
        return checker_->accessibilityStatus;
    case Permission::inputMonitoring:
        // Leaves the switch so that the function ends in a return whatever the value.
        break;
    }
    return checker_->inputMonitoringStatus;
}

bool CheckerPermissions::anyMissing() const
{
    return checker_->anyMissing();
}

void CheckerPermissions::request(Permission permission)
{
    if (permission == Permission::microphone) {
        checker_->requestMicrophone();
        return;
    }
    // Accessibility, for example, goes on from here to requestAccessibility().
    openSettings(permission);
}

// Accessibility's settings are first the desktop's switch, which only this button turns on.
void CheckerPermissions::openSettings(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
        checker_->openMicrophoneSettings();
        return;
    case Permission::accessibility:
        checker_->requestAccessibility();
        return;
    case Permission::inputMonitoring:
        checker_->openInputMonitoringSettings();
        return;
    }
}

} // namespace tarnwell
