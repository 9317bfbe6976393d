// The provider health check of the clean-up cascade.
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <algorithm>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/LocalCalendar.hpp"
#include "Platform/Runtime/CancellationError.hpp"

namespace tarnwell {
namespace {

constexpr std::string_view probeSystem = "Reply with OK";
constexpr std::string_view probeUser = "OK";
constexpr std::string_view noKeyError = "No API key";

} // namespace

// Probes the providers one at a time in the order of providers_, and overallStatus relies on that
// order when it reads the first result. A probe that throws ends the whole check and leaves the
// previous results and date in place.
platform::Task<std::vector<ProviderStatus>> CascadeLLMService::healthCheck()
{
    std::vector<ProviderStatus> results;
    for (const auto& provider : providers_) {
        auto probing = probe(provider);
        results.push_back(co_await std::move(probing));
    }
    // The lock is taken after the last co_await, so it is not held while a probe is suspended.
    // Results and date change together under it, so healthCheckIfNeeded sees a matching pair.
    const auto completed = CloudTransport::taskClock().wallNow();
    const std::lock_guard guard(healthMutex_);
    lastHealthCheck_ = results;
    lastHealthCheckDate_ = completed;
    co_return results;
}

// The provider is held by reference across suspensions, so providers_ must not change while a
// check runs. A missing or empty key counts as not alive, and no request is made.
platform::Task<ProviderStatus> CascadeLLMService::probe(const Provider& provider)
{
    auto reading = cloud_.keys.developerKey(provider.keychainKey, provider.envKey);
    auto key = co_await std::move(reading);
    if (!key || key->empty()) {
        co_return ProviderStatus{
            .name = provider.name, .isAlive = false, .latencyMs = 0, .error = std::string(noKeyError)};
    }
    auto& clock = CloudTransport::taskClock();
    // Started after the key read, so the latency leaves out a slow keychain.
    const auto start = clock.now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    };
    std::optional<std::string> failure;
    try {
        auto call = callProvider(provider, std::move(*key), std::string(probeSystem), std::string(probeUser),
                                 std::nullopt, "none");
        (void)co_await std::move(call);
    } catch (const platform::CancellationError&) {
        // Passed on rather than recorded, so a cancelled check does not mark the provider as
        // failed.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    const auto latency = elapsedMs();
    if (failure) {
        platform::Console::write("[CascadeLLM] Health: " + provider.name + " \u274C " + *failure);
    } else {
        platform::Console::write("[CascadeLLM] Health: " + provider.name + " \u2705 " + std::to_string(latency) + "ms");
    }
    co_return ProviderStatus{.name = provider.name, .isAlive = !failure, .latencyMs = latency, .error = failure};
}

// The cache holds for a calendar day, not for 24 hours: results from 23:50 are renewed at 00:10.
// The inner block releases the mutex before healthCheck locks it again.
platform::Task<std::vector<ProviderStatus>> CascadeLLMService::healthCheckIfNeeded()
{
    {
        const std::lock_guard guard(healthMutex_);
        const auto now = CloudTransport::taskClock().wallNow();
        if (lastHealthCheckDate_ && platform::LocalCalendar::isSameDay(*lastHealthCheckDate_, now)) {
            co_return lastHealthCheck_;
        }
    }
    auto checking = healthCheck();
    co_return co_await std::move(checking);
}

std::vector<ProviderStatus> CascadeLLMService::lastHealthCheck() const
{
    const std::lock_guard guard(healthMutex_);
    return lastHealthCheck_;
}

std::optional<std::chrono::system_clock::time_point> CascadeLLMService::lastHealthCheckDate() const
{
    const std::lock_guard guard(healthMutex_);
    return lastHealthCheckDate_;
}

// The first provider alone decides on ok. Dead, alive, dead, dead gives degraded, four dead ones
// give down, and an empty list gives unknown.
OverallStatus CascadeLLMService::overallStatus() const
{
    const std::lock_guard guard(healthMutex_);
    if (lastHealthCheck_.empty()) {
        return OverallStatus::unknown;
    }
    if (lastHealthCheck_.front().isAlive) {
        return OverallStatus::ok;
    }
    const bool anyAlive = std::any_of(lastHealthCheck_.begin(), lastHealthCheck_.end(),
                                      [](const ProviderStatus& status) { return status.isAlive; });
    return anyAlive ? OverallStatus::degraded : OverallStatus::down;
}

} // namespace tarnwell
