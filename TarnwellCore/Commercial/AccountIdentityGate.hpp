#pragma once

#include "Platform/UI/Published.hpp"

#include <functional>

namespace tarnwell {

// Lets a screen or service send a request that needs the account's identity only while that
// identity can be read: while the keyring is locked or not answering, the request would go out
// with an empty bearer. The answer stays published, so that the screen names the keyring
// (IdentityUnavailableError::message) instead of showing a refused request. Confined to the
// thread of its owner, like the owner's other published fields.
class AccountIdentityGate {
public:
    // `identityReadable`: the application's answer, asked afresh at each open().
    explicit AccountIdentityGate(std::function<bool()> identityReadable);

    // Whether the identity can be read now; the opposite is published in `unavailable`.
    bool open();

    // True since the last open() found the identity unreadable.
    platform::Published<bool> unavailable{false};

private:
    std::function<bool()> identityReadable_;
};

} // namespace tarnwell
