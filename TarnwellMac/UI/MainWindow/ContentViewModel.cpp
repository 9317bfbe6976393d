#include "TarnwellMac/UI/MainWindow/ContentViewModel.hpp"

namespace tarnwell {

ContentViewModel::ContentViewModel(std::unique_ptr<ContentPermissions> permissions)
    : permissionMissing(permissions->anyMissing()),
      permissions_(std::move(permissions)),
      lastMicrophone_(permissions_->microphoneStatus().get())
{
    const auto refreshDot = [this](PermissionStatus) { permissionMissing = permissions_->anyMissing(); };
    microphone_ = permissions_->microphoneStatus().subscribe([this, refreshDot](PermissionStatus status) {
        refreshDot(status);
        microphoneChanged(status);
    });
    accessibility_ = permissions_->accessibilityStatus().subscribe(refreshDot);
    inputMonitoring_ = permissions_->inputMonitoringStatus().subscribe(refreshDot);
}

void ContentViewModel::appeared()
{
    appeared_ = true;
    raiseSheetIfNeeded();
}

void ContentViewModel::dismissPermissionsSheet()
{
    permissions_->setUserDismissedThisSession(true);
    showPermissionsSheet = false;
}

void ContentViewModel::permissionsSheetClosed()
{
    showPermissionsSheet = false;
}

void ContentViewModel::microphoneChanged(PermissionStatus status)
{
    // The checker republishes every state on each re-check; only a different value is a change.
    if (status == lastMicrophone_) {
        return;
    }
    lastMicrophone_ = status;
    if (appeared_) {
        raiseSheetIfNeeded();
    }
}

void ContentViewModel::raiseSheetIfNeeded()
{
    // Reads the checker's current state, not the value a change carried. A sound server that is
    // missing or not answering is nothing the sheet could grant.
    const PermissionStatus microphone = permissions_->microphoneStatus().get();
    if (microphone == PermissionStatus::granted || microphone == PermissionStatus::unavailable ||
        permissions_->userDismissedThisSession()) {
        return;
    }
    showPermissionsSheet = true;
}

} // namespace tarnwell
