/*
 * Takes a share in the permissions checker that the accessors read.
 */
#include "TarnwellMac/UI/MainWindow/CheckerContentPermissions.hpp"

namespace tarnwell {

CheckerContentPermissions::CheckerContentPermissions(std::shared_ptr<PermissionsChecker> checker)
    : checker_(std::move(checker))
{
}

} // namespace tarnwell
