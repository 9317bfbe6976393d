#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// One own key as read from the keychain: the key, or none; `unavailable` when none came back
// because the keychain could not be read (a locked keyring included), so a key may well be stored.
struct BYOKKeyRead {
    std::optional<std::string> key;
    bool unavailable = false;
};

} // namespace tarnwell
