#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// A link grant issued to the owner device: the secret the other device redeems.
struct DeviceLinkGrant {
    std::string secret;
    std::optional<std::string> expiresAt; // as the server wrote it
    std::optional<std::string> kind;      // as the server wrote it

    friend bool operator==(const DeviceLinkGrant&, const DeviceLinkGrant&) = default;
};

} // namespace tarnwell
