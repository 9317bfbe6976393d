#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Security/Keychain.hpp"

namespace platform {

struct SystemKeychainOptions {
    // Where secrets go when no Secret Service answers; empty: defaultFallbackFile().
    std::filesystem::path fallbackFile;
    // The longest any one call may take, so a hung keyring daemon cannot stall a caller.
    std::chrono::milliseconds callTimeout{4000};
    // Times the calls; the shared system clock when null.
    Clock* clock = nullptr;
    std::string defaultAccessGroup = std::string(Keychain::applicationAccessGroup);
};

// "<application support>/Tarnwell/keychain.json".
std::filesystem::path defaultFallbackFile(const Env& env = Env::process());

// The keychain of this desktop: the freedesktop Secret Service when one answers on the session bus
// and has a default collection, else the owner-only file. Chosen once per call and logged (which
// store, and why the service was not used); never fails.
std::shared_ptr<Keychain> openSystemKeychain(const SystemKeychainOptions& options);

} // namespace platform
