#pragma once

#include <string>

#include "Platform/Security/KeychainAttributes.hpp"

namespace platform {

// An item to add: its attributes and its secret bytes.
struct KeychainItem {
    KeychainAttributes attributes;
    std::string data; // bytes, not necessarily text

    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

} // namespace platform
