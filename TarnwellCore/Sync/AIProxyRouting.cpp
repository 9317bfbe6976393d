#include "TarnwellCore/Sync/AIProxyRouting.hpp"

#include <mutex>

#include "TarnwellCore/Commercial/BYOKActivationState.hpp"

namespace tarnwell::AIProxyRouting {
namespace {

struct SharedRouting {
    std::mutex lock;
    std::optional<AIProxyConfig> value;
};

SharedRouting& shared()
{
    static SharedRouting routing;
    return routing;
}

} // namespace

std::optional<AIProxyConfig> config()
{
    auto& routing = shared();
    const std::lock_guard guard(routing.lock);
    return routing.value;
}

void setConfig(std::optional<AIProxyConfig> config)
{
    auto& routing = shared();
    const std::lock_guard guard(routing.lock);
    routing.value = std::move(config);
}

void configureRouting(platform::Url serverURL, std::string bearerUUID)
{
    const auto mode = BYOKActivationState::isActive() ? AIProxyMode::byokDirect : AIProxyMode::proxy;
    setConfig(AIProxyConfig{.proxyBaseURL = std::move(serverURL), .bearerUUID = std::move(bearerUUID), .mode = mode});
}

bool shouldUseLLMProxy(const std::optional<AIProxyConfig>& config)
{
    return config && config->mode == AIProxyMode::proxy;
}

} // namespace tarnwell::AIProxyRouting
