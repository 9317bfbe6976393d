/*
 * Keeps one routing value for the whole process behind a mutex and derives it from the device
 * identity and the own-keys switch. Readers get a copy, so they can use it without holding the
 * lock. The mode is worked out when routing is configured, so a later change of the switch does
 * not alter the value already stored.
 */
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
    // Created on first use, so it is ready even for a call made during static initialisation.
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

void configureRouting(platform::Url serverURL, const DeviceIdentity& identity)
{
    if (identity.stored) {
        configureRouting(std::move(serverURL), identity.uuid);
        return;
    }
    if (BYOKActivationState::isActive()) {
        setConfig(
            AIProxyConfig{.proxyBaseURL = std::move(serverURL), .bearerUUID = {}, .mode = AIProxyMode::byokDirect});
        return;
    }
    // Also drops any earlier routing, so a previous bearer does not linger.
    setConfig(std::nullopt);
}

std::optional<std::string> accountBearer()
{
    auto current = config();
    if (!current || current->bearerUUID.empty()) {
        return std::nullopt;
    }
    // Moves from the local copy; the stored routing keeps its bearer.
    return std::move(current->bearerUUID);
}

bool shouldUseLLMProxy(const std::optional<AIProxyConfig>& config)
{
    return config && config->mode == AIProxyMode::proxy;
}

} // namespace tarnwell::AIProxyRouting
