#include "TarnwellMac/App/DefaultShellServices.hpp"

#include "TarnwellCore/Commercial/IdentityService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"

namespace tarnwell {

ShellServices defaultShellServices()
{
    ShellServices services;
    services.commercialUUID = [] { return KeychainManager::commercialUUID(); };
    services.registerIdentity = [](std::string uuid, std::string baseURL, std::string platformName,
                                   std::optional<std::string> appVersion, std::optional<std::string> buildNumber) {
        return IdentityService::shared().registerIfNeeded(std::move(uuid), std::move(baseURL),
                                                          std::move(platformName), std::move(appVersion),
                                                          std::move(buildNumber));
    };
    services.fetchPromptConfig = [](std::shared_ptr<APIClient> apiClient) {
        return PromptConfigManager::shared().fetchIfNeeded(*apiClient);
    };
    return services;
}

} // namespace tarnwell
