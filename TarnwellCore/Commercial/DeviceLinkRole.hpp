#pragma once

#include <optional>
#include <string_view>

namespace tarnwell {

// This identity's place in a link.
enum class DeviceLinkRole {
    owner,  // other devices are linked to it
    device, // it is linked to an owner
    solo,   // neither
};

// Only the exact raw values "owner", "device", "solo".
std::optional<DeviceLinkRole> deviceLinkRoleFromString(std::string_view text);

} // namespace tarnwell
