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

// The keychain of this desktop: the freedesktop Secret Service or the owner-only file, chosen once
// per data folder (the fallback file's folder) and remembered there (KeychainStoreChoice). The
// first time, a file store that exists is kept (a folder of an earlier version that remembered no
// choice, or whose choice file names no store); else the service is chosen when it answers and has
// a default collection, and the file only when there is definitely no usable service; a service
// that is merely slow decides nothing.
// When the service is in use and answers, a file store left beside it (an earlier version chose the
// service over it, or kept a moved one aside whole) has its items moved into the service where that
// overwrites nothing, and what moved taken off the disk (transferFileStores).
// Once the service was chosen (or while it is slow) and it cannot be reached, the service is still
// used, opened later: its items read as unavailable, never as absent, and nothing is written to the
// file. Logs which store is in use and why; never fails.
std::shared_ptr<Keychain> openSystemKeychain(const SystemKeychainOptions& options);

} // namespace platform
