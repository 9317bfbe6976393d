#pragma once

#include <optional>
#include <string_view>

namespace platform {

// When an item may be read. The desktop keyrings unlock per session, so the classes only take part
// in matching and are kept with the item; the device-only classes also mean "never synchronised".
enum class KeychainAccessible {
    whenUnlocked,
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
    whenPasscodeSetThisDeviceOnly,
};

// Stable raw texts, stored with every item.
std::string_view to_string(KeychainAccessible accessible);
std::optional<KeychainAccessible> keychainAccessibleFromString(std::string_view text);

} // namespace platform
