#pragma once

#include <optional>

#include "TarnwellCore/Sync/AIProxyConfig.hpp"

// The process-wide provider routing: absent until the application configures it, never persisted.
// Readers and writers on any thread see whole configurations; the lock is held only for the copy.
namespace tarnwell::AIProxyRouting {

std::optional<AIProxyConfig> config();
void setConfig(std::optional<AIProxyConfig> config);

} // namespace tarnwell::AIProxyRouting
