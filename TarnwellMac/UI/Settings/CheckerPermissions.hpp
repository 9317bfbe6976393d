#pragma once

#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"
#include "TarnwellMac/UI/Settings/PermissionsSource.hpp"

#include <memory>

namespace tarnwell {

// The permissions screen over a permissions checker. The desktop has no prompt for accessibility
// or for observing keys: asking for either opens its settings, as the checker can.
class CheckerPermissions final : public PermissionsSource {
public:
    explicit CheckerPermissions(std::shared_ptr<PermissionsChecker> checker);

    platform::Published<PermissionStatus>& status(Permission permission) override;
    bool anyMissing() const override;
    void request(Permission permission) override;
    void openSettings(Permission permission) override;

private:
    std::shared_ptr<PermissionsChecker> checker_;
};

} // namespace tarnwell
