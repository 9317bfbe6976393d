#include "Platform/Security/SystemKeychain.hpp"

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Security/FileKeychain.hpp"

namespace platform {

std::filesystem::path defaultFallbackFile(const Env& env) {
    return Paths::applicationSupport(env) / "Tarnwell" / "keychain.json";
}

std::shared_ptr<Keychain> openSystemKeychain(const SystemKeychainOptions& options) {
    const Logger log("com.tarnwell.core", "keychain");
    const auto file = options.fallbackFile.empty() ? defaultFallbackFile() : options.fallbackFile;
    log.notice("[Keychain] Secrets are kept in %{public}s, readable by its owner only", file);
    return std::make_shared<FileKeychain>(file, options.defaultAccessGroup);
}

} // namespace platform
