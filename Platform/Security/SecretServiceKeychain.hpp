#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Security/Keychain.hpp"

namespace platform {

// The keychain over the freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) on the
// session bus, through libsecret. Items carry one schema whose attributes hold the class, service,
// account, access group, accessibility and synchronised flag, and new items go into the default
// collection.
//
// Every call runs on the keychain's own thread, never on the caller's, and the caller waits at most
// the call time-out: then the D-Bus call is cancelled and the answer is `notAvailable`. Nothing
// ever prompts: a locked collection or item answers `interactionNotAllowed`, also for a lookup
// that finds nothing while the default collection is locked (a locked keyring may hide items).
// A session belongs to the daemon that opened it: once another daemon owns the service's name (the
// keyring was started again), or the service answers that the session does not exist, a new session
// is opened and the call asked again under it.
class SecretServiceKeychain final : public Keychain {
public:
    struct Options {
        Clock& clock;
        std::chrono::milliseconds callTimeout;
        std::string defaultAccessGroup = std::string(applicationAccessGroup);
    };
    struct Opened {
        std::shared_ptr<SecretServiceKeychain> keychain; // null when none could be opened
        std::string failure;                             // why not, for the log; no secrets
        bool timedOut = false;                           // a service may be there, only slow
    };

    // Connects to the service and finds its default collection, within the call time-out.
    static Opened open(const Options& options);
    // A keychain over the service that connects on its first call, and again on each later call
    // until it succeeds; a call that cannot connect answers `notAvailable`. For a data folder whose
    // secrets live in the service while the service is slow or not yet running.
    static std::shared_ptr<SecretServiceKeychain> openLater(const Options& options);

    ~SecretServiceKeychain() override;

    KeychainStatus add(const KeychainItem& item) override;
    KeychainResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override;
    KeychainStatus deleteItems(const KeychainQuery& query) override;

    struct Impl;

private:
    explicit SecretServiceKeychain(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> impl_;
};

} // namespace platform
