#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/DeviceIdentity.hpp"

#include <functional>
#include <memory>

namespace tarnwell {

// Reads the device identity again when it can have become readable while the application runs:
// the keyring announced a change, or the user pressed the hotkey (not every keyring announces an
// unlock). Only while the identity was last unreadable; the read runs off the main executor and
// is bounded by the keychain's call time-out, so nothing waits for it. One read at a time: a
// trigger during a read that still finds it unreadable reads once more, since the unlock may have
// come after that read asked.
class IdentityReread final : public std::enable_shared_from_this<IdentityReread> {
    struct Token {};

public:
    struct Environment {
        platform::Executor& mainExecutor;
        // Where the keychain is read.
        platform::Executor& backgroundExecutor;
        platform::Clock& clock;
        // Whether the identity was readable at its last reading (routing carries it); main executor.
        std::function<bool()> identityReadable;
        // The keychain read; any thread.
        std::function<DeviceIdentity()> readIdentity;
        // Told on the main executor with the account's identity once a read finds it readable.
        std::function<void(const DeviceIdentity&)> becameReadable;
    };

    static std::shared_ptr<IdentityReread> make(Environment environment);
    IdentityReread(Token, Environment environment);
    IdentityReread(const IdentityReread&) = delete;
    IdentityReread& operator=(const IdentityReread&) = delete;

    // The identity may have changed: reads it again while it was unreadable. Any thread.
    void identityMayHaveChanged();

private:
    void startUnlessReadable();
    static platform::Task<void> read(std::shared_ptr<IdentityReread> self);

    Environment env_;
    // Main executor only.
    bool reading_ = false;
    bool triggeredWhileReading_ = false;
};

} // namespace tarnwell
