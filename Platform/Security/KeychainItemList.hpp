#pragma once

#include <string>
#include <vector>

#include "Platform/Security/KeychainItem.hpp"
#include "Platform/Security/KeychainQuery.hpp"
#include "Platform/Security/KeychainResult.hpp"
#include "Platform/Security/KeychainStatus.hpp"
#include "Platform/Security/KeychainUpdate.hpp"

namespace platform {

// The keychain's rules applied to a plain list of items, oldest first: the in-memory and file
// stores keep their items in one. Not thread-safe; its owner locks.
class KeychainItemList {
public:
    explicit KeychainItemList(std::string defaultAccessGroup, std::vector<KeychainItem> items = {});

    KeychainStatus add(const KeychainItem& item);
    KeychainResult copyMatching(const KeychainQuery& query) const;
    KeychainStatus update(const KeychainQuery& query, const KeychainUpdate& changes);
    KeychainStatus deleteItems(const KeychainQuery& query);

    const std::vector<KeychainItem>& items() const { return items_; }

private:
    std::string defaultAccessGroup_;
    std::vector<KeychainItem> items_;
};

} // namespace platform
