#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Settings/Permission.hpp"
#include "TarnwellMac/UI/Settings/PermissionStatus.hpp"

namespace tarnwell {

// What the permissions screen reads and asks of a permissions checker: each permission's published
// state and the two requests behind a row's button. Lives on the main executor.
class PermissionsSource {
public:
    virtual ~PermissionsSource() = default;

    virtual platform::Published<PermissionStatus>& status(Permission permission) = 0;
    // True unless all three are granted.
    virtual bool anyMissing() const = 0;
    // Asks the desktop for the permission (the row's "Grant"). Only the microphone's answer
    // republishes its state; the others change at the application's next activation.
    virtual void request(Permission permission) = 0;
    // Opens the permission's settings (the row's "Open Settings").
    virtual void openSettings(Permission permission) = 0;
};

} // namespace tarnwell
