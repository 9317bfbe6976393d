#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Applications whose text fields edit capture never watches.
namespace tarnwell::EditCaptureDenylist {

// Password managers and keychain tools.
inline constexpr std::array<std::string_view, 8> builtInBundleIDs = {
    "com.1password.1password",        "com.1password.1password7", "com.agilebits.onepassword7",
    "com.lastpass.LastPass",          "com.dashlane.dashlanephonefinal",
    "com.bitwarden.desktop",          "com.apple.keychainaccess", "com.apple.Passwords",
};

// True for no identifier, an empty one, or one of `builtInBundleIDs` (exact, case-sensitive).
bool isDenylisted(const std::optional<std::string>& bundleID);

} // namespace tarnwell::EditCaptureDenylist
