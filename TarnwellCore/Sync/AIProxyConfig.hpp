#pragma once

#include <string>

#include "Platform/Net/Url.hpp"
#include "TarnwellCore/Sync/AIProxyMode.hpp"

namespace tarnwell {

// The current provider routing; immutable once built.
struct AIProxyConfig {
    platform::Url proxyBaseURL;
    std::string bearerUUID; // the device identity UUID, the bearer token of the service and its proxy
    AIProxyMode mode = AIProxyMode::proxy;

    friend bool operator==(const AIProxyConfig&, const AIProxyConfig&) = default;
};

} // namespace tarnwell
