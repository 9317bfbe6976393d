#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Commercial/DeviceLinkRole.hpp"
#include "TarnwellCore/Commercial/LinkedDeviceSummary.hpp"

namespace tarnwell {

// This identity's links as the server sees them.
struct DeviceLinkStatus {
    std::optional<DeviceLinkRole> role; // absent when the server sent none or an unknown one
    std::optional<std::string> roleRaw; // as received
    std::vector<LinkedDeviceSummary> devices;
    std::optional<std::string> ownerLabel;
    std::optional<std::string> ownerPlatform;
    std::optional<std::string> linkedAt;
    std::optional<std::string> linkedVia;
    std::optional<std::int64_t> limit; // the most devices the owner may link

    friend bool operator==(const DeviceLinkStatus&, const DeviceLinkStatus&) = default;
};

} // namespace tarnwell
