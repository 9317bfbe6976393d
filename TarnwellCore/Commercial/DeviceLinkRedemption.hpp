#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What the server tells a device that redeemed a grant; both absent when it said nothing.
struct DeviceLinkRedemption {
    std::optional<std::string> ownerLabel;
    std::optional<std::string> linkedAt;

    friend bool operator==(const DeviceLinkRedemption&, const DeviceLinkRedemption&) = default;
};

} // namespace tarnwell
