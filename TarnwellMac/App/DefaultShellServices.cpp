#include "TarnwellMac/App/DefaultShellServices.hpp"

#include "TarnwellCore/Commercial/IdentityService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/RecordUpload.hpp"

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

ShellServices defaultShellServices(platform::Executor& mainExecutor, platform::Clock& clock, DictationCloud& cloud)
{
    ShellServices services = defaultShellServices();
    auto upload = RecordUpload::make({.mainExecutor = mainExecutor,
                                      .clock = clock,
                                      .isHistoryUploadEnabled = SyncPreferenceStore::isHistoryUploadEnabled});
    auto retry = GroqRetryPasses::make({.mainExecutor = mainExecutor,
                                        .clock = clock,
                                        .cloud = cloud,
                                        .isOnline = [] { return NetworkMonitor::shared().isOnline(); },
                                        .upload = upload});
    services.attachHistory = [upload, retry](std::shared_ptr<DatabaseManager> db,
                                             std::shared_ptr<SyncManager> uploader) {
        upload->attach(db, std::move(uploader));
        retry->attach(std::move(db));
    };
    services.performAutoSync = [upload] { return upload->performAutoSync(); };
    services.scheduleDebouncedSync = [upload] { upload->scheduleDebouncedSync(); };
    services.retryPendingGroq = [retry] { return retry->retryPendingGroq(); };
    services.retryPendingGroqLLM = [retry] { return retry->retryPendingGroqLLM(); };
    return services;
}

} // namespace tarnwell
