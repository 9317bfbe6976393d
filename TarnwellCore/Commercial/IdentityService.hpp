#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/BlockingHttpSession.hpp"

namespace tarnwell {

// Registers the device identity with the service. It keeps no state between calls: each call
// sends one request and never retries.
class IdentityService {
public:
    static constexpr std::chrono::seconds requestTimeout{15};
    static constexpr std::chrono::seconds resourceTimeout{30};

    // The one service of the process.
    static IdentityService& shared();

    // A session of its own (15 s without data, 30 s for a whole transfer).
    IdentityService();

    // POSTs {"platform", "appVersion", "buildNumber"} (absent ones left out) to `baseURL` followed by
    // "/v1/identity/register" unchanged, with the identity as bearer. Only status 200 registers.
    // Never fails: an address that does not parse, a body that cannot be encoded, a transport
    // failure, a response that is not HTTP and any other status are logged (category "identity")
    // and swallowed. Only cancelling the caller ends it with platform::CancellationError.
    platform::Task<void> registerIfNeeded(std::string uuid, std::string baseURL, std::string platformName,
                                          std::optional<std::string> appVersion,
                                          std::optional<std::string> buildNumber) const;

private:
    BlockingHttpSession session_;
};

} // namespace tarnwell
