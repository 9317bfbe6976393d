#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/TemporaryDirectory.hpp"

namespace platform::testing {

// A private session bus (dbus-run-session) with a gnome-keyring daemon whose login collection is
// created and unlocked with a known password, in a private HOME and XDG_RUNTIME_DIR. The test
// process talks to the shared one through DBUS_SESSION_BUS_ADDRESS, which each `shared()` sets;
// programs the test starts get `busAddress()`.
class SecretServiceSession {
public:
    static constexpr std::string_view password = "tarnwell-test-keyring";

    struct Options {
        // The bus drops every signal of the keyring: a keyring that never announces a lock or an
        // unlock, as some do not.
        bool silent = false;
    };

    // The process's session, started on first use; stopped when the process ends.
    static SecretServiceSession& shared();
    // Whether shared() was called in this process (it then holds a bus connection for good).
    static bool startedInThisProcess();

    // A session of the test's own beside the shared one; it leaves DBUS_SESSION_BUS_ADDRESS alone.
    explicit SecretServiceSession(Options options);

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
    // Ends the keyring daemon and starts another on the same bus and store, as after a crash or an
    // update: it owns the service's name under a new unique name and its collection is locked.
    // False with a test failure recorded when the new one does not come up.
    bool restartKeyring();

private:
    void start(const Options& options);
    void stop();
    // Ends the running daemon by its pid and waits for it to exit.
    bool endKeyring();

    TemporaryDirectory root_{"secret-service"};
    std::optional<std::string> unavailable_;
    std::vector<std::string> environment_; // the daemon's, less the bus address
    pid_t sessionPid_ = -1;
    pid_t keyringPid_ = -1;
    bool keyringIsOurChild_ = false; // started by restartKeyring, not by the session's script
    std::string busAddress_;
    int control_ = -1; // the session's standard input: closing it ends the session
};

} // namespace platform::testing
