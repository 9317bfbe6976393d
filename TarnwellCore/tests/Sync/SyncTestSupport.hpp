/*
 * Lets plain tests run asynchronous sync calls to their end, catch the service error they expect
 * and build a routing through a proxy. Results and exceptions of an awaited task come out on the
 * calling thread, so the usual assertions work on them.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/APIError.hpp"
#include "TarnwellCore/tests/Sync/RoutingGuard.hpp"

namespace tarnwell::sync_test {

// Parsed on first use and kept for the whole run, so the reference stays valid.
inline const platform::Url& proxyURL()
{
    static const platform::Url url = *platform::Url::parse("https://service.example");
    return url;
}

inline AIProxyConfig routingFor(std::string identity)
{
    return AIProxyConfig{.proxyBaseURL = proxyURL(), .bearerUUID = std::move(identity), .mode = AIProxyMode::proxy};
}

using cloudtest::RoutingGuard;

// Runs a task to its end on a manual executor driven by this thread; transfers run on the shared
// blocking pool.
template <typename T>
T await(platform::Task<T> task)
{
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    return handle.get();
}

// Other exception types pass through to the test. Without any exception the failure is recorded
// and a placeholder error returned, so the caller's later checks still run.
template <typename Call>
APIError apiErrorOf(Call call)
{
    try {
        call();
    } catch (const APIError& error) {
        return error;
    }
    ADD_FAILURE() << "expected an APIError";
    return APIError::invalidResponse();
}

} // namespace tarnwell::sync_test
