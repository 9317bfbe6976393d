#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/TemporaryDirectory.hpp"

namespace platform::testing {

// A private session bus (dbus-run-session) with a gnome-keyring daemon whose login collection is
// created and unlocked with a known password, in a private HOME and XDG_RUNTIME_DIR. The test
// process talks to it through DBUS_SESSION_BUS_ADDRESS, which `shared()` sets once it runs.
class SecretServiceSession {
public:
    static constexpr std::string_view password = "tarnwell-test-keyring";

    // The process's session, started on first use; stopped when the process ends.
    static SecretServiceSession& shared();
    // Whether shared() was called in this process (it then holds a bus connection for good).
    static bool startedInThisProcess();

    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Why it is not running (a tool missing, the daemon did not come up), or nothing when it runs.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    pid_t keyringPid() const { return keyringPid_; }
    // The private session bus, for programs the test starts (DBUS_SESSION_BUS_ADDRESS).
    const std::string& busAddress() const { return busAddress_; }

    // Lock and unlock the default collection as a user would; false with a test failure recorded
    // when the daemon refuses.
    bool lockDefaultCollection();
    bool unlockDefaultCollection();

private:
    SecretServiceSession();
    void start();
    void stop();

    TemporaryDirectory root_{"secret-service"};
    std::optional<std::string> unavailable_;
    pid_t sessionPid_ = -1;
    pid_t keyringPid_ = -1;
    std::string busAddress_;
    int control_ = -1; // the session's standard input: closing it ends the session
};

} // namespace platform::testing
