#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Security/Keychain.hpp"
#include "Platform/Security/KeychainItemList.hpp"

namespace platform {

// The keychain of machines without a Secret Service: one JSON file readable by its owner only
// (mode 0600, in a folder of mode 0700 when it creates one), read before every call and replaced
// atomically after every change. A file that cannot be parsed is moved aside (to
// "<name>.corrupt", or ".corrupt-2", ".corrupt-3", ... when taken) and the store starts empty;
// when it cannot be moved aside, or the file cannot be read at all, every call answers `ioError`
// and the file is left as it is. Thread-safe within the process.
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path file,
                          std::string defaultAccessGroup = std::string(applicationAccessGroup));

    KeychainStatus add(const KeychainItem& item) override;
    KeychainResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override;
    KeychainStatus deleteItems(const KeychainQuery& query) override;

    const std::filesystem::path& file() const { return file_; }

private:
    // The stored items; nothing when the file cannot be read or kept aside.
    std::optional<KeychainItemList> load() const;
    // Moves an unparsable file aside; false when that fails.
    bool keepAside() const;
    KeychainStatus save(const KeychainItemList& list) const;
    // Loads, applies `change` and saves when it succeeded.
    template <typename Change>
    KeychainStatus modify(Change change);

    const std::filesystem::path file_;
    const std::string defaultAccessGroup_;
    std::mutex mutex_;
};

} // namespace platform
