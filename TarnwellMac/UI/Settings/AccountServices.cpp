/*
 * Fills the Account tab's table of functions with the real keychain, preference stores, provider
 * routing and service client. Nothing is cached here: each function goes to its store or the
 * service when called. Server requests go through one helper that makes a client for a single
 * call. The two file lookups both depend on whether the shared keychain is a file store, so only
 * one of them can have a path to report.
 */
#include "TarnwellMac/UI/Settings/AccountServices.hpp"

#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/FileStoreTransfer.hpp"
#include "Platform/Security/Keychain.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Commercial/BYOKValidator.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"

#include <memory>
#include <utility>

namespace tarnwell {
namespace {

// The client lives as long as its call: the task keeps it.
template <class Call>
auto withClient(std::string baseURL, std::string uuid, Call call) -> decltype(call(std::declval<const APIClient&>()))
{
    // This is a coroutine, so its by-value parameters live in its frame. The callable and whatever
    // it captures therefore last until the request is done, even after the caller's lambda has
    // gone.
    const auto client = std::make_shared<APIClient>(baseURL, std::move(uuid));
    // Declared after the client, so the pending call is destroyed before the client it may still
    // refer to.
    auto pending = call(*client);
    co_return co_await std::move(pending);
}

platform::Task<BYOKValidationResult> probeKey(std::string key, BYOKProvider provider, CloudHosts hosts)
{
    // Any provider other than groq goes to the Gemini check. Only the chosen branch is evaluated,
    // so key and hosts are moved once.
    return provider == BYOKProvider::groq ? BYOKValidator::validateGroqKey(std::move(key), std::move(hosts))
                                          : BYOKValidator::validateGeminiKey(std::move(key), std::move(hosts));
}

std::optional<AIProxyConfig> routeFor(const platform::Url& server, const DeviceIdentity& identity)
{
    // Routing is shared state: it must be configured before it is read back, or the caller would
    // get the routes of the previous identity or mode. The result may be empty.
    AIProxyRouting::configureRouting(server, identity);
    return AIProxyRouting::config();
}

std::optional<std::filesystem::path> fileKeychainPath()
{
    // The cast gives null for any other kind of keychain, and the function then reports no file.
    if (const auto file = std::dynamic_pointer_cast<platform::FileKeychain>(platform::Keychain::shared())) {
        return file->file();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> fileWithOtherIdentity(const std::string& uuid)
{
    if (fileKeychainPath()) {
        return std::nullopt; // the file is the store in use, and its identity the account's
    }
    // Returns the first file that differs and looks no further. If the account is "A" and two
    // files hold "A" and "B", the first is passed over and the second returned.
    for (const auto& file : platform::leftFileStores(platform::defaultFallbackFile())) {
        const auto held = platform::FileKeychain(file).copyMatching(
            {.service = std::string(KeychainManager::service),
             .account = std::string(KeychainManager::commercialUUIDKey),
             .synchronizable = platform::KeychainSynchronizable::any,
             .returnData = true});
        // The status comes first, since there is data to compare only after a successful read. A
        // file with no identity, or one that cannot be read, is skipped and not reported.
        if (held.status == platform::KeychainStatus::success && held.data() != uuid) {
            return file;
        }
    }
    return std::nullopt;
}

} // namespace

AccountServices AccountServices::system()
{
    // Designated initializers must follow the order of the members' declaration. A function left
    // out would still compile but be empty, and calling it would throw std::bad_function_call.
    return {
        .commercialIdentity = [] { return KeychainManager::commercialIdentity(); },
        .accountUUID = [] { return KeychainManager::accountUUID(); },
        .readKey = [](BYOKProvider provider) { return BYOKKeychainService::readKey(provider); },
        .storeKey = [](const std::string& key, BYOKProvider provider) { BYOKKeychainService::setKey(key, provider); },
        .validateKey = &probeKey,
        .isOwnKeysActive = &BYOKActivationState::isActive,
        .setOwnKeysActive =
            [](bool active) { active ? BYOKActivationState::activate() : BYOKActivationState::deactivate(); },
        .configureRouting = &routeFor,
        .isSyncEnabled = [](const std::string& uuid) { return SyncPreferenceStore::isEnabled(uuid); },
        .storeSyncPreference =
            [](const SyncPreference& kept, const std::string& uuid) {
                // Keeps the time that came with the preference and does not stamp it with the
                // local clock.
                SyncPreferenceStore::setEnabled(kept.enabled, kept.updatedAt, uuid);
            },
        .sendSyncPreference =
            [](std::string baseURL, std::string uuid, bool enabled) {
                // The flag is captured by value because the call runs inside a task that can
                // outlast this lambda's arguments.
                return withClient(std::move(baseURL), std::move(uuid),
                                  [enabled](const APIClient& client) { return client.setSyncPreference(enabled); });
            },
        .deleteServerHistory =
            [](std::string baseURL, std::string uuid) {
                return withClient(std::move(baseURL), std::move(uuid),
                                  [](const APIClient& client) { return client.deleteServerHistory(); });
            },
        .deleteServerAccount =
            [](std::string baseURL, std::string uuid) {
                // Sends only the server's part. The sequence of a whole deletion is run by
                // runAccountDeletion, over steps its caller hands in.
                return withClient(std::move(baseURL), std::move(uuid),
                                  [](const APIClient& client) { return client.deleteAccount(); });
            },
        .runAccountDeletion = &AccountDeletionCoordinator::run,
        .setRecordingsAside = &HistoryErasure::setRecordingsAside,
        .removeDeletedCopies = &HistoryErasure::removeCopies,
        .keyFile = &fileKeychainPath,
        .otherIdentityFile = &fileWithOtherIdentity,
        .deviceLinks = DeviceLinkService::shared(),
    };
}

} // namespace tarnwell
