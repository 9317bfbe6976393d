/*
 * Parses a role by exact, case-sensitive comparison; "Owner" yields nothing, and the caller
 * decides what an unfamiliar role means.
 */
#include "TarnwellCore/Commercial/DeviceLinkRole.hpp"

namespace tarnwell {

std::optional<DeviceLinkRole> deviceLinkRoleFromString(std::string_view text)
{
    if (text == "owner") {
        return DeviceLinkRole::owner;
    }
    if (text == "device") {
        return DeviceLinkRole::device;
    }
    if (text == "solo") {
        return DeviceLinkRole::solo;
    }
    return std::nullopt;
}

} // namespace tarnwell
