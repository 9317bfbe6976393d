#pragma once

#include <optional>
#include <utility>

#include "TarnwellCore/Sync/AIProxyConfig.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

namespace tarnwell::cloudtest {

// Routing is process-wide: sets it for one test and leaves it unconfigured again.
class RoutingGuard {
public:
    explicit RoutingGuard(std::optional<AIProxyConfig> config) { AIProxyRouting::setConfig(std::move(config)); }
    ~RoutingGuard() { AIProxyRouting::setConfig(std::nullopt); }
    RoutingGuard(const RoutingGuard&) = delete;
    RoutingGuard& operator=(const RoutingGuard&) = delete;
};

} // namespace tarnwell::cloudtest
