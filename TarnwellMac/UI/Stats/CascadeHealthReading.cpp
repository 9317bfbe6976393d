/*
 * Copies the results the cascade has already stored into plain values for the screen, keeping
 * their order; it starts no health check of its own.
 */
#include "TarnwellMac/UI/Stats/CascadeHealthReading.hpp"

#include "TarnwellCore/Sync/CascadeLLMService.hpp"

namespace tarnwell {

CascadeHealthReading CascadeHealthReading::read(const CascadeLLMService& cascade)
{
    CascadeHealthReading reading;
    for (const ProviderStatus& status : cascade.lastHealthCheck()) {
        reading.statuses.push_back(
            {.name = status.name, .isAlive = status.isAlive, .latencyMs = status.latencyMs, .error = status.error});
    }
    reading.lastChecked = cascade.lastHealthCheckDate();
    return reading;
}

} // namespace tarnwell
