/*
 * Fills the table of functions through which the application shell reaches identity, prompt,
 * weekly report, link and history services. The simple overload binds what needs no outside
 * objects; the other starts from its result and adds the upload and retry functions, which share
 * one upload object and one retry object. State lives in shared pointers captured by the
 * functions, so it lasts as long as some copy of them does. The account identity is checked at the
 * time of use, since it may become readable only later in the run.
 */
#include "TarnwellMac/App/DefaultShellServices.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Notifications/FreedesktopNotificationCenter.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"
#include "TarnwellCore/Commercial/IdentityService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Weekly/WeeklyNotificationScheduler.hpp"
#include "TarnwellCore/Weekly/WeeklyReportService.hpp"
#include "TarnwellMac/App/GroqRetryPasses.hpp"
#include "TarnwellMac/App/RecordUpload.hpp"
#include "TarnwellMac/App/TarnwellMacAppDelegate.hpp"
#include "TarnwellMac/App/WeeklyReportServiceHooks.hpp"
#include "TarnwellMac/App/WeeklyReportTimer.hpp"
#include "TarnwellStorage/HistoryPullService.hpp"

namespace tarnwell {
namespace {

// The sender name the desktop shows on the weekly notification.
constexpr const char* kNotificationSender = "Tarnwell";

// Whether the routing carries the account's identity: requests under it are not sent without.
bool hasAccountIdentity()
{
    return AIProxyRouting::accountBearer().has_value();
}

// The prompt download is routed under the account's identity: without it the request would go
// out with an empty bearer. The cached configuration applies meanwhile, as after a failed download;
// the shell asks again once the identity becomes readable.
platform::Task<void> fetchPromptConfig(std::shared_ptr<APIClient> client)
{
    PromptConfigManager& manager = PromptConfigManager::shared();
    if (!hasAccountIdentity()) {
        platform::Console::write("[PromptConfig] Download waits for the device identity (not read yet, or keyring "
                                 "locked or not answering); using cache");
        manager.loadCacheUnlessHeld();
        co_return;
    }
    co_await manager.fetchIfNeeded(*client);
}

// What the weekly seam keeps for the rest of the run.
struct WeeklyReports {
    // Both fields stay empty until startWeeklyReports fills them. They outlive that coroutine
    // because the function stored in ShellServices holds this struct.
    std::shared_ptr<WeeklyReportService> service;
    std::shared_ptr<WeeklyReportTimer> timer;
};

// Made on the main executor by the start-up, which is where the service lives and polls. The
// running delegate (if any) gets the service for push tokens, and the timer refreshes it every
// 4 hours and on activation.
platform::Task<void> startWeeklyReports(std::shared_ptr<WeeklyReports> kept, std::shared_ptr<APIClient> client)
{
    // Dereferenced without a check, so this must run inside a task that has a context. That task's
    // executor and clock are the ones handed to the service and the timer.
    const platform::TaskContext& context = *platform::currentTaskContext();
    auto notifier = std::make_shared<WeeklyNotificationScheduler>(
        std::make_shared<platform::FreedesktopNotificationCenter>(kNotificationSender));
    // hasAccountIdentity goes in as a function, not as its present result, so an identity that
    // becomes readable later is noticed.
    kept->service = WeeklyReportService::make(std::move(client), std::move(notifier), *context.executor, *context.clock,
                                              hasAccountIdentity);
    auto hooks = std::make_shared<WeeklyReportServiceHooks>(kept->service);
    // Without a running delegate only the push tokens go unserved; the timer below works from the
    // same hooks.
    if (const auto delegate = TarnwellMacAppDelegate::shared()) {
        delegate->setWeeklyService(hooks);
    }
    kept->timer = WeeklyReportTimer::make({.mainExecutor = *context.executor,
                                           .clock = *context.clock,
                                           .notifications = platform::NotificationCenter::shared()},
                                          hooks);
    // The timer is stored and started before the first refresh is awaited, so a slow or failing
    // refresh does not hold back the later ones.
    kept->timer->start();
    auto refreshing = kept->service->refreshLatest(false);
    co_await std::move(refreshing);
}

// The strings are taken by value because the coroutine can outlive the caller's arguments.
// Whatever the redemption throws reaches the caller through the task.
platform::Task<void> redeemLink(std::string secret, std::string deviceLabel, std::string platformName, std::string uuid,
                                std::string baseURL)
{
    auto redeeming = DeviceLinkService::shared().redeem(std::move(secret), std::move(deviceLabel),
                                                        std::move(platformName), std::move(uuid), std::move(baseURL));
    co_await std::move(redeeming);
}

platform::Task<std::int64_t> pullHistory(std::shared_ptr<DatabaseManager> db, std::string baseURL, std::string uuid)
{
    const auto url = platform::Url::parse(baseURL);
    // Checked before the pull service is built, so a bad address fails with a message naming it
    // and the database is not touched.
    if (!url) {
        throw std::invalid_argument("history pull: the service address does not parse: " + baseURL);
    }
    // A local of the coroutine: it lives in the frame until the pull ends. Returning the inner
    // task instead of awaiting it here would destroy the service while the pull still needs it.
    HistoryPullService service(std::move(db));
    auto pulling = service.pullAll(*url, std::move(uuid));
    co_return co_await std::move(pulling);
}

} // namespace

platform::Task<bool> requestDesktopNotificationAuthorization()
{
    // The status query is a synchronous call, so it runs on the blocking pool and the awaiting
    // executor stays free meanwhile.
    auto asking = platform::runBlocking(platform::ThreadPool::shared(), [] {
        return platform::FreedesktopNotificationCenter(kNotificationSender).authorizationStatus() ==
               platform::NotificationAuthorization::authorized;
    });
    co_return co_await std::move(asking);
}

ShellServices defaultShellServices()
{
    ShellServices services;
    services.commercialIdentity = [] { return KeychainManager::commercialIdentity(); };
    services.registerIdentity = [](std::string uuid, std::string baseURL, std::string platformName,
                                   std::optional<std::string> appVersion, std::optional<std::string> buildNumber) {
        return IdentityService::shared().registerIfNeeded(std::move(uuid), std::move(baseURL), std::move(platformName),
                                                          std::move(appVersion), std::move(buildNumber));
    };
    services.fetchPromptConfig = &fetchPromptConfig;
    // The holder is made once, when the table is built, and copies of this function share it.
    // Calling the function again would replace the service and the timer it keeps.
    services.startWeeklyReports = [kept = std::make_shared<WeeklyReports>()](std::shared_ptr<APIClient> apiClient) {
        return startWeeklyReports(kept, std::move(apiClient));
    };
    services.readLinkBeaconToken = []() -> std::optional<std::string> {
        // Only the token leaves the beacon; without a stored beacon the answer is none.
        auto beacon = LinkBeaconKeychainService::read();
        return beacon ? std::optional(std::move(beacon->token)) : std::nullopt;
    };
    services.redeemLink = &redeemLink;
    services.pullHistory = &pullHistory;
    return services;
}

ShellServices defaultShellServices(platform::Executor& mainExecutor, platform::Clock& clock, DictationCloud& cloud,
                                   platform::NotificationCenter& notifications)
{
    ShellServices services = defaultShellServices();
    // The two checks are passed as functions, so a change of the upload preference or of the
    // identity applies without building the object again.
    auto upload = RecordUpload::make({.mainExecutor = mainExecutor,
                                      .clock = clock,
                                      .isHistoryUploadEnabled = SyncPreferenceStore::isHistoryUploadEnabled,
                                      .hasAccountIdentity = hasAccountIdentity});
    // Gets the same upload object that the sync functions below use, so both sides work with one
    // attached database.
    auto retry = GroqRetryPasses::make({.mainExecutor = mainExecutor,
                                        .clock = clock,
                                        .cloud = cloud,
                                        .isOnline = [] { return NetworkMonitor::shared().isOnline(); },
                                        .upload = upload,
                                        .notifications = notifications});
    services.attachHistory = [upload, retry](std::shared_ptr<DatabaseManager> db,
                                             std::shared_ptr<SyncManager> uploader) {
        // One call attaches both objects. The database pointer is copied here and moved in the
        // next line, so the upload must stay first.
        upload->attach(db, std::move(uploader));
        retry->attach(std::move(db));
    };
    // These functions capture the objects attachHistory attaches, which is how they come to see
    // the database although they take no arguments.
    services.performAutoSync = [upload] { return upload->performAutoSync(); };
    services.scheduleDebouncedSync = [upload] { upload->scheduleDebouncedSync(); };
    services.retryPendingGroq = [retry] { return retry->retryPendingGroq(); };
    services.retryPendingGroqLLM = [retry] { return retry->retryPendingGroqLLM(); };
    return services;
}

} // namespace tarnwell
