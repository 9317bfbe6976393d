#include "TarnwellCore/Sync/AIProxyRouting.hpp"

#include <mutex>

namespace tarnwell::AIProxyRouting {
namespace {

struct SharedRouting {
    std::mutex lock;
    std::optional<AIProxyConfig> value;
};

SharedRouting& shared() {
    static SharedRouting routing;
    return routing;
}

} // namespace

std::optional<AIProxyConfig> config() {
    auto& routing = shared();
    const std::lock_guard guard(routing.lock);
    return routing.value;
}

void setConfig(std::optional<AIProxyConfig> config) {
    auto& routing = shared();
    const std::lock_guard guard(routing.lock);
    routing.value = std::move(config);
}

} // namespace tarnwell::AIProxyRouting
