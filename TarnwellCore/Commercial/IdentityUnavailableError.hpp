#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell {

// An account operation asked for the device identity while only a run identity was at hand (the
// keychain is locked or does not answer). what() is the text for the user.
class IdentityUnavailableError : public std::runtime_error {
public:
    static constexpr std::string_view message =
        "Your desktop keyring is locked or not answering, so this device's account can't be identified. Unlock "
        "the keyring and try again.";

    IdentityUnavailableError() : std::runtime_error(std::string(message)) {}
};

} // namespace tarnwell
