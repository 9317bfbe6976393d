#pragma once

#include "Platform/Net/SystemTrustStore.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace platform {

// Settings shared by every request of one HttpClient. A request made while offline always fails
// at once: nothing waits for connectivity.
struct HttpSessionConfiguration {
    // Longest wait for data (connecting included) when a request sets no time-out of its own.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    // Bound on a whole transfer, redirects included.
    std::chrono::milliseconds resourceTimeout = std::chrono::hours(24 * 7);
    // Redirects are followed up to this count.
    long maximumRedirects = 16;
    // The certificates (a PEM file) that vouch for servers instead of the system's; absent: the
    // system's.
    std::optional<std::filesystem::path> certificateAuthorities;
    // Where the system's certificates are when certificateAuthorities is absent; absent: where
    // libcurl was built to look.
    std::optional<SystemTrustStore> systemTrustStore;
};

} // namespace platform
