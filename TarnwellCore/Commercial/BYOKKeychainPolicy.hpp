#pragma once

#include <optional>
#include <string>

#include "Platform/Security/KeychainAccessible.hpp"

namespace tarnwell {

// The keychain attributes of the own-key items.
struct BYOKKeychainPolicy {
    platform::KeychainAccessible accessible = platform::KeychainAccessible::whenUnlocked;
    bool synchronizable = false;
    // The desktop keychains have no separate data-protection keychain; kept so policies read as
    // they are written on the other platform.
    bool useDataProtectionKeychain = false;
    std::optional<std::string> accessGroup;

    // Synchronised, in the shared group: what every operation uses.
    static const BYOKKeychainPolicy production;
    // Local to this device, in the default group.
    static const BYOKKeychainPolicy ci;

    friend bool operator==(const BYOKKeychainPolicy&, const BYOKKeychainPolicy&) = default;
};

} // namespace tarnwell
