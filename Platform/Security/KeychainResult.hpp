#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/KeychainMatch.hpp"
#include "Platform/Security/KeychainStatus.hpp"

namespace platform {

// The answer of a copy: `success` with at least one match (one at most under match limit one),
// or another status with none.
struct KeychainResult {
    KeychainStatus status = KeychainStatus::itemNotFound;
    std::vector<KeychainMatch> matches;

    // The first match's data, when the call succeeded and returned data.
    const std::optional<std::string>& data() const;
    // The first match's attributes, when the call succeeded and returned them.
    const std::optional<KeychainAttributes>& attributes() const;
};

} // namespace platform
