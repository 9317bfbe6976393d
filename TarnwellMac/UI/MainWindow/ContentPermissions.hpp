#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Settings/PermissionStatus.hpp"

namespace tarnwell {

// What the main window's content reads and writes of the permissions checker it owns: the three
// published states, whether any is missing, and the per-run flag that the permissions sheet was
// closed by the user. Lives on the main executor.
class ContentPermissions {
public:
    virtual ~ContentPermissions() = default;

    virtual platform::Published<PermissionStatus>& microphoneStatus() = 0;
    virtual platform::Published<PermissionStatus>& accessibilityStatus() = 0;
    virtual platform::Published<PermissionStatus>& inputMonitoringStatus() = 0;
    // True unless all three are granted.
    virtual bool anyMissing() const = 0;
    virtual bool userDismissedThisSession() const = 0;
    virtual void setUserDismissedThisSession(bool dismissed) = 0;
};

} // namespace tarnwell
