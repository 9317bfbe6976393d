#include "Platform/Security/SystemKeychain.hpp"

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/FileStoreTransfer.hpp"
#include "Platform/Security/KeychainStoreChoice.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"

namespace platform {

namespace {

// Whether the file store was ever written: it is made by the first secret added to it, so even an
// empty or damaged one may be all that is left of this folder's secrets.
bool holdsSecrets(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

} // namespace

std::filesystem::path defaultFallbackFile(const Env& env)
{
    return Paths::applicationSupport(env) / "Tarnwell" / "keychain.json";
}

std::shared_ptr<Keychain> openSystemKeychain(const SystemKeychainOptions& options)
{
    const Logger log("com.tarnwell.core", "keychain");
    const auto file = options.fallbackFile.empty() ? defaultFallbackFile() : options.fallbackFile;
    const KeychainStoreChoice choice(file.parent_path());
    const auto remembered = choice.remembered();
    if (remembered == KeychainStoreChoice::Store::file) {
        log.notice("[Keychain] Secrets are kept in %{public}s, readable by its owner only: no Secret Service "
                   "answered when this data folder first needed one",
                   file);
        return std::make_shared<FileKeychain>(file, options.defaultAccessGroup);
    }
    if (!remembered && holdsSecrets(file)) {
        // An earlier version wrote no choice: its file store is this folder's, whatever answers now.
        choice.remember(KeychainStoreChoice::Store::file);
        log.notice("[Keychain] Secrets are kept in %{public}s, readable by its owner only: it already holds this "
                   "data folder's secrets",
                   file);
        return std::make_shared<FileKeychain>(file, options.defaultAccessGroup);
    }
    const SecretServiceKeychain::Options service{.clock = options.clock ? *options.clock : SystemClock::shared(),
                                                 .callTimeout = options.callTimeout,
                                                 .defaultAccessGroup = options.defaultAccessGroup};
    auto opened = SecretServiceKeychain::open(service);
    if (opened.keychain) {
        if (!remembered) {
            choice.remember(KeychainStoreChoice::Store::secretService);
        }
        log.notice("[Keychain] Secrets are kept in the Secret Service on the session bus");
        // An earlier version switched folders to the service over their file store's secrets, or
        // kept a moved file store aside whole.
        transferFileStores(file, *opened.keychain, options.defaultAccessGroup);
        return opened.keychain;
    }
    if (remembered || opened.timedOut) {
        // Another store now would hold secrets of its own (a second device identity among them).
        log.error("[Keychain] The Secret Service keeps this data folder's secrets but cannot be used now "
                  "(%{public}s); they read as unavailable until it answers, and none go to the file store",
                  opened.failure);
        return SecretServiceKeychain::openLater(service);
    }
    choice.remember(KeychainStoreChoice::Store::file);
    log.notice("[Keychain] No usable Secret Service on the session bus (%{public}s); secrets are kept in "
               "%{public}s, readable by its owner only",
               opened.failure, file);
    return std::make_shared<FileKeychain>(file, options.defaultAccessGroup);
}

} // namespace platform
