#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// One device linked to an owner, as the server lists it.
struct LinkedDeviceSummary {
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> platform;  // "macos", "ios", ...
    std::optional<std::string> linkedVia; // "code" or "beacon"
    std::optional<std::string> createdAt;
    std::optional<std::string> lastSeenAt;

    friend bool operator==(const LinkedDeviceSummary&, const LinkedDeviceSummary&) = default;
};

} // namespace tarnwell
