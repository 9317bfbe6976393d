#pragma once

#include <optional>
#include <string>

#include "Platform/Security/KeychainAccessible.hpp"

namespace platform {

// What an update changes in every matching item; absent fields stay as they are.
struct KeychainUpdate {
    std::optional<std::string> data;
    std::optional<KeychainAccessible> accessible;
};

} // namespace platform
