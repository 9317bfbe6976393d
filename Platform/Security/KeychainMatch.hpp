#pragma once

#include <optional>
#include <string>

#include "Platform/Security/KeychainAttributes.hpp"

namespace platform {

// One item a copy found: its data and attributes when the query asked for them.
struct KeychainMatch {
    std::optional<std::string> data;
    std::optional<KeychainAttributes> attributes;

    friend bool operator==(const KeychainMatch&, const KeychainMatch&) = default;
};

} // namespace platform
