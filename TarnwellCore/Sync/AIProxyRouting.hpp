#pragma once

#include <optional>
#include <string>

#include "Platform/Net/Url.hpp"
#include "TarnwellCore/Commercial/DeviceIdentity.hpp"
#include "TarnwellCore/Sync/AIProxyConfig.hpp"

// The process-wide provider routing: absent until the application configures it, never persisted.
// Readers and writers on any thread see whole configurations; the lock is held only for the copy.
// Absent routing sends cloud calls to the providers with developer keys; `proxy` through the
// service's proxy; `byokDirect` to the providers with the user's own keys.
namespace tarnwell::AIProxyRouting {

std::optional<AIProxyConfig> config();
// Replaces the stored configuration; configureRouting is the application's only writer.
void setConfig(std::optional<AIProxyConfig> config);

// Stores {serverURL, bearerUUID, mode}, replacing any earlier configuration: mode `byokDirect` when
// the own-keys switch is on (BYOKActivationState::isActive, read before the lock), else `proxy`.
// Neither argument is checked; an empty UUID is stored as it is. Never fails.
void configureRouting(platform::Url serverURL, std::string bearerUUID);

// The routing for the device identity as it can be read now. The account's (stored) identity:
// configureRouting above. A run identity is never the bearer: with own keys on, mode `byokDirect`
// without a bearer; else no routing at all, so cloud calls use the developer keys. Never fails.
void configureRouting(platform::Url serverURL, const DeviceIdentity& identity);

// The bearer that the routing carries: the account's identity; none without routing or while the
// identity cannot be read (see above), when nothing may be sent under any identity.
std::optional<std::string> accountBearer();

// True only for a configuration in mode `proxy`.
bool shouldUseLLMProxy(const std::optional<AIProxyConfig>& config);

} // namespace tarnwell::AIProxyRouting
