#pragma once

#include <optional>
#include <string>

#include "Platform/Security/KeychainAccessible.hpp"

namespace tarnwell {

// The keychain attributes of the device-link beacon item.
struct LinkBeaconKeychainPolicy {
    platform::KeychainAccessible accessible = platform::KeychainAccessible::afterFirstUnlock;
    bool synchronizable = false;
    // No separate data-protection keychain on the desktop; see BYOKKeychainPolicy.
    bool useDataProtectionKeychain = false;
    std::optional<std::string> accessGroup;

    // Synchronised, in the shared group.
    static const LinkBeaconKeychainPolicy production;
    // Local to this device, in the default group.
    static const LinkBeaconKeychainPolicy ci;

    friend bool operator==(const LinkBeaconKeychainPolicy&, const LinkBeaconKeychainPolicy&) = default;
};

} // namespace tarnwell
