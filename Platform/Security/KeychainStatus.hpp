#pragma once

#include <cstdint>

namespace platform {

// The outcome of a keychain call. The numbers are the ones callers log and compare; a backend may
// hand back any other number, which callers pass on unchanged.
enum class KeychainStatus : std::int32_t {
    success = 0,
    itemNotFound = -25300,
    duplicateItem = -25299,
    // The keyring holding the item is locked and nothing may prompt to unlock it: the item may
    // well exist, so callers must not treat this as "no item".
    interactionNotAllowed = -25308,
    // No keychain answered (the service is gone, failed or did not reply in time).
    notAvailable = -25291,
    // The store could not be read or written (an unreadable or unwritable file).
    ioError = -36,
    // The query or item is not one the keychain accepts.
    invalidParameter = -50,
};

constexpr std::int32_t code(KeychainStatus status)
{
    return static_cast<std::int32_t>(status);
}

} // namespace platform
