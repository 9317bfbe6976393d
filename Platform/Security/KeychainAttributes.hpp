#pragma once

#include <string>

#include "Platform/Security/KeychainAccessible.hpp"
#include "Platform/Security/KeychainItemClass.hpp"

namespace platform {

// The attributes of one stored item. Class, service, account, access group and the synchronised
// flag identify it: a keychain holds at most one item per combination of the five.
struct KeychainAttributes {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    std::string service;
    std::string account;
    // Empty when adding: the item joins the keychain's default access group.
    std::string accessGroup;
    KeychainAccessible accessible = KeychainAccessible::whenUnlocked;
    bool synchronizable = false;

    friend bool operator==(const KeychainAttributes&, const KeychainAttributes&) = default;
};

// True when the two name the same item (class, service, account, access group, synchronised).
bool samePrimaryKey(const KeychainAttributes& a, const KeychainAttributes& b);

} // namespace platform
