#include "Platform/Security/SystemKeychain.hpp"

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"

namespace platform {

std::filesystem::path defaultFallbackFile(const Env& env)
{
    return Paths::applicationSupport(env) / "Tarnwell" / "keychain.json";
}

std::shared_ptr<Keychain> openSystemKeychain(const SystemKeychainOptions& options)
{
    const Logger log("com.tarnwell.core", "keychain");
    auto opened = SecretServiceKeychain::open({.clock = options.clock ? *options.clock : SystemClock::shared(),
                                               .callTimeout = options.callTimeout,
                                               .defaultAccessGroup = options.defaultAccessGroup});
    if (opened.keychain) {
        log.notice("[Keychain] Secrets are kept in the Secret Service on the session bus");
        return opened.keychain;
    }
    const auto file = options.fallbackFile.empty() ? defaultFallbackFile() : options.fallbackFile;
    log.notice("[Keychain] No usable Secret Service on the session bus (%{public}s); secrets are kept in "
               "%{public}s, readable by its owner only",
               opened.failure, file);
    return std::make_shared<FileKeychain>(file, options.defaultAccessGroup);
}

} // namespace platform
