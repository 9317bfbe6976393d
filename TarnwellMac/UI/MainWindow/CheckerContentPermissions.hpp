#pragma once

#include "TarnwellMac/UI/MainWindow/ContentPermissions.hpp"
#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"

#include <memory>

namespace tarnwell {

// The main window's content reading the application's one permissions checker: the states it
// publishes (and re-reads on each activation) and its per-run dismissal flag, so a sheet closed in
// one content stays closed in the next. Lives on the main executor.
class CheckerContentPermissions final : public ContentPermissions {
public:
    explicit CheckerContentPermissions(std::shared_ptr<PermissionsChecker> checker);

    platform::Published<PermissionStatus>& microphoneStatus() override { return checker_->microphoneStatus; }
    platform::Published<PermissionStatus>& accessibilityStatus() override { return checker_->accessibilityStatus; }
    platform::Published<PermissionStatus>& inputMonitoringStatus() override { return checker_->inputMonitoringStatus; }
    bool anyMissing() const override { return checker_->anyMissing(); }
    bool userDismissedThisSession() const override { return checker_->userDismissedThisSession; }
    void setUserDismissedThisSession(bool dismissed) override { checker_->userDismissedThisSession = dismissed; }

private:
    std::shared_ptr<PermissionsChecker> checker_;
};

} // namespace tarnwell
