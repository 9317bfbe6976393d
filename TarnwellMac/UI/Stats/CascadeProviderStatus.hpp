/*
 * Carries one provider's result from the cascade reading to its row, where `isAlive` decides
 * whether latency or error shows.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

// One clean-up provider's health-check result.
struct CascadeProviderStatus {
    std::string name;
    bool isAlive = false;
    std::int64_t latencyMs = 0;
    std::optional<std::string> error;

    friend bool operator==(const CascadeProviderStatus&, const CascadeProviderStatus&) = default;
};

} // namespace tarnwell
