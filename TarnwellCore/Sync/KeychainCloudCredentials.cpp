/*
 * Forwards credential requests to the two key services and keeps no state, so one constant
 * instance serves all callers. A developerKey call can also write, because KeychainHelper::apiKey
 * stores a key it finds in the environment.
 */
#include "TarnwellCore/Sync/KeychainCloudCredentials.hpp"

#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Sync/KeychainHelper.hpp"

namespace tarnwell {

const KeychainCloudCredentials& KeychainCloudCredentials::shared()
{
    static const KeychainCloudCredentials credentials;
    return credentials;
}

std::optional<std::string> KeychainCloudCredentials::developerKey(const std::string& name,
                                                                  const std::string& envName) const
{
    return KeychainHelper::apiKey(name, envName);
}

std::optional<std::string> KeychainCloudCredentials::ownKey(BYOKProvider provider) const
{
    return BYOKKeychainService::getKey(provider);
}

} // namespace tarnwell
