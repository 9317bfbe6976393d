#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Security/Keychain.hpp"
#include "Platform/Security/KeychainItemList.hpp"
#include "Platform/Security/KeychainOperation.hpp"

namespace platform {

// A keychain in memory for tests, with the rules of the real ones. A test can make chosen calls
// fail with any status, and read back the items and the calls made. Thread-safe.
class InMemoryKeychain final : public Keychain {
public:
    explicit InMemoryKeychain(std::string defaultAccessGroup = std::string(applicationAccessGroup));

    KeychainStatus add(const KeychainItem& item) override;
    KeychainResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override;
    KeychainStatus deleteItems(const KeychainQuery& query) override;

    // The next call of `operation` answers `status` and changes nothing; several injections of one
    // operation are used in order.
    void failNext(KeychainOperation operation, KeychainStatus status);
    // While set, every call answers `status` and changes nothing (a locked or absent keyring).
    void failAll(std::optional<KeychainStatus> status);

    std::vector<KeychainItem> items() const;
    // Every call so far, in order.
    std::vector<KeychainOperation> calls() const;

private:
    // The injected status for this call, if any; records the call.
    std::optional<KeychainStatus> begin(KeychainOperation operation);

    mutable std::mutex mutex_;
    KeychainItemList list_;
    std::deque<std::pair<KeychainOperation, KeychainStatus>> injected_;
    std::optional<KeychainStatus> failAll_;
    std::vector<KeychainOperation> calls_;
};

} // namespace platform
