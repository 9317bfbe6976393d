#pragma once

#include "TarnwellCore/Sync/CloudCredentials.hpp"

namespace tarnwell {

// The keys of the running application: developer keys through KeychainHelper (keychain, then
// environment), own keys through BYOKKeychainService under its production policy.
class KeychainCloudCredentials final : public CloudCredentials {
public:
    static const KeychainCloudCredentials& shared();

    std::optional<std::string> developerKey(const std::string& name, const std::string& envName) const override;
    std::optional<std::string> ownKey(BYOKProvider provider) const override;
};

} // namespace tarnwell
