/*
 * Fills in the two ready-made policies, which differ in every field.
 */
#include "TarnwellCore/Commercial/LinkBeaconKeychainPolicy.hpp"

#include "TarnwellCore/Commercial/SharedKeychainGroup.hpp"

namespace tarnwell {

// Holds a string built during static initialisation, so initialisers of static objects in other
// files must not depend on it.
const LinkBeaconKeychainPolicy LinkBeaconKeychainPolicy::production{
    .accessible = platform::KeychainAccessible::afterFirstUnlock,
    .synchronizable = true,
    .useDataProtectionKeychain = true,
    .accessGroup = std::string(sharedKeychainAccessGroup),
};

const LinkBeaconKeychainPolicy LinkBeaconKeychainPolicy::ci{
    .accessible = platform::KeychainAccessible::afterFirstUnlockThisDeviceOnly,
    .synchronizable = false,
    .useDataProtectionKeychain = false,
    .accessGroup = std::nullopt,
};

} // namespace tarnwell
