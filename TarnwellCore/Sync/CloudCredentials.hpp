#pragma once

#include <optional>
#include <string>

#include "TarnwellCore/Commercial/BYOKProvider.hpp"

namespace tarnwell {

// Where the cloud clients take their provider keys. Keys are read afresh for every call, so a key
// the user adds, changes or removes takes effect with the next call. Implementations never throw
// and never log a key.
class CloudCredentials {
public:
    virtual ~CloudCredentials() = default;

    // The developer key stored under keychain account `name`, else taken from environment variable
    // `envName`; absent when neither holds a non-empty value.
    virtual std::optional<std::string> developerKey(const std::string& name, const std::string& envName) const = 0;

    // The user's own key for the provider; absent when none is stored or it cannot be read.
    virtual std::optional<std::string> ownKey(BYOKProvider provider) const = 0;
};

} // namespace tarnwell
