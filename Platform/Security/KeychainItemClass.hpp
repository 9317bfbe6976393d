#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The kind of a keychain item; the system keeps generic passwords only.
enum class KeychainItemClass {
    genericPassword,
};

constexpr std::string_view to_string(KeychainItemClass itemClass)
{
    switch (itemClass) {
    case KeychainItemClass::genericPassword:
        return "genp";
    }
    return "genp";
}

constexpr std::optional<KeychainItemClass> keychainItemClassFromString(std::string_view text)
{
    if (text == "genp") {
        return KeychainItemClass::genericPassword;
    }
    return std::nullopt;
}

} // namespace platform
