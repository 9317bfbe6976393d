#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Applications whose text fields edit capture never watches.
namespace tarnwell::EditCaptureDenylist {

// Password managers and keychain tools.
inline constexpr std::array<std::string_view, 8> builtInBundleIDs = {
    "com.1password.1password",         "com.1password.1password7",
    "com.agilebits.onepassword7",      "com.lastpass.LastPass",
    "com.dashlane.dashlanephonefinal", "com.bitwarden.desktop",
    "com.apple.keychainaccess",        "com.apple.Passwords",
};

// The same kind of tools on a Linux desktop, where applications are known by their window class.
inline constexpr std::array<std::string_view, 7> linuxWindowClasses = {
    "1Password", "Bitwarden", "KeePassXC", "KeePass2", "Seahorse", "kwalletmanager5", "Enpass",
};

// True for no identifier, an empty one, one of `builtInBundleIDs` (exact, case-sensitive) or one
// of `linuxWindowClasses` (ignoring case, as window classes are spelt inconsistently).
bool isDenylisted(const std::optional<std::string>& bundleID);

} // namespace tarnwell::EditCaptureDenylist
