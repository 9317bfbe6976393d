#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

// The outcome of one provider's health probe.
struct ProviderStatus {
    std::string name;                 // the provider table's row name
    bool isAlive = false;             // the probe got a reply, whatever its text
    std::int64_t latencyMs = 0;       // request start to end, truncated; 0 when no request was made
    std::optional<std::string> error; // absent when alive; "No API key", or the failure's text

    friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;
};

} // namespace tarnwell
