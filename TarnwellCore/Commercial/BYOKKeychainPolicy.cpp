/*
 * Defines the two ready-made attribute sets for own-key items.
 */
#include "TarnwellCore/Commercial/BYOKKeychainPolicy.hpp"

#include "TarnwellCore/Commercial/SharedKeychainGroup.hpp"

namespace tarnwell {

const BYOKKeychainPolicy BYOKKeychainPolicy::production{
    .accessible = platform::KeychainAccessible::whenUnlocked,
    .synchronizable = true,
    .useDataProtectionKeychain = true,
    .accessGroup = std::string(sharedKeychainAccessGroup),
};

// With no group named, new items go to the application's own group and readKey never tries to
// migrate.
const BYOKKeychainPolicy BYOKKeychainPolicy::ci{
    .accessible = platform::KeychainAccessible::afterFirstUnlockThisDeviceOnly,
    .synchronizable = false,
    .useDataProtectionKeychain = false,
    .accessGroup = std::nullopt,
};

} // namespace tarnwell
