#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Audio/MicrophoneAuthorization.hpp"
#include "TarnwellMac/UI/MainWindow/ContentPermissions.hpp"

namespace tarnwell {

// The main window's permission states read once from the desktop when the content is made: the
// microphone from its authorization, accessibility from the accessibility bus's trust; observing
// key presses needs no permission on X11. Stands in until the permissions checker is wired here.
class DesktopContentPermissions final : public ContentPermissions {
public:
    DesktopContentPermissions(const platform::MicrophoneAuthorization& microphone, platform::Accessibility& accessibility);

    platform::Published<PermissionStatus>& microphoneStatus() override { return microphone_; }
    platform::Published<PermissionStatus>& accessibilityStatus() override { return accessibility_; }
    platform::Published<PermissionStatus>& inputMonitoringStatus() override { return inputMonitoring_; }
    bool anyMissing() const override;
    bool userDismissedThisSession() const override { return dismissed_; }
    void setUserDismissedThisSession(bool dismissed) override { dismissed_ = dismissed; }

private:
    platform::Published<PermissionStatus> microphone_;
    platform::Published<PermissionStatus> accessibility_;
    platform::Published<PermissionStatus> inputMonitoring_{PermissionStatus::granted};
    bool dismissed_ = false;
};

} // namespace tarnwell
