#pragma once

#include <string>

namespace tarnwell {

// The device identity as a caller may use it. Only a `stored` identity is the account's: one read
// from the keychain or just written there. Any other (the keychain cannot be read now, or would
// not keep a new identity) lives for this run only, and nothing may act on it as the account:
// register it, pull or upload history, store preferences or send usage under it, or delete with it.
struct DeviceIdentity {
    std::string uuid;
    bool stored = false;

    bool operator==(const DeviceIdentity&) const = default;
};

} // namespace tarnwell
