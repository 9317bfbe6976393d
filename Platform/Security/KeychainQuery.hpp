#pragma once

#include <optional>
#include <string>

#include "Platform/Security/KeychainAccessible.hpp"
#include "Platform/Security/KeychainAttributes.hpp"
#include "Platform/Security/KeychainItemClass.hpp"
#include "Platform/Security/KeychainMatchLimit.hpp"
#include "Platform/Security/KeychainSynchronizable.hpp"

namespace platform {

// Which items a copy, update or delete touches. An absent attribute matches every value, except
// the synchronised flag: a query that leaves it at `no` matches only items kept on this device.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup; // absent: every group the application reaches
    std::optional<KeychainAccessible> accessible;
    KeychainSynchronizable synchronizable = KeychainSynchronizable::no;
    // What a copy returns of each match.
    bool returnData = false;
    bool returnAttributes = false;
    KeychainMatchLimit matchLimit = KeychainMatchLimit::one;

    bool matches(const KeychainAttributes& item) const;
};

} // namespace platform
