#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/CloudCredentials.hpp"
#include "TarnwellCore/Sync/CloudPrompts.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellCore/tests/Sync/RoutingGuard.hpp"

// Shared by the cloud client tests: scripted keys and prompts, process-wide routing reset after
// each test (RoutingGuard), and tasks driven to their end on a manual executor and clock.
namespace tarnwell::cloudtest {

class FakeCredentials final : public CloudCredentials {
public:
    std::map<std::string, std::string> developerKeys; // by keychain name
    std::map<BYOKProvider, std::string> ownKeys;

    std::optional<std::string> developerKey(const std::string& name, const std::string& envName) const override
    {
        const std::lock_guard guard(mutex_);
        developerReads_.emplace_back(name, envName);
        readThreads_.push_back(std::this_thread::get_id());
        const auto found = developerKeys.find(name);
        return found == developerKeys.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> ownKey(BYOKProvider provider) const override
    {
        const auto found = ownKeys.find(provider);
        return found == ownKeys.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<std::pair<std::string, std::string>> developerReads() const
    {
        const std::lock_guard guard(mutex_);
        return developerReads_;
    }
    // The threads the developer keys were read on.
    std::vector<std::thread::id> readThreads() const
    {
        const std::lock_guard guard(mutex_);
        return readThreads_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::string>> developerReads_;
    mutable std::vector<std::thread::id> readThreads_;
};

class FakePrompts final : public CloudPrompts {
public:
    std::string normalization = "clean up";
    std::string edit = "edit it";
    std::string format = "none";
    std::string bias;

    platform::Task<std::string> normalizationSystem() override { co_return normalization; }
    platform::Task<std::string> editSystem() override { co_return edit; }
    platform::Task<std::string> normalizationFormat() override { co_return format; }
    platform::Task<std::string> sttBiasPrompt() override { co_return bias; }
};

inline AIProxyConfig routing(const std::string& base, AIProxyMode mode, std::string bearer = "identity-uuid")
{
    return AIProxyConfig{.proxyBaseURL = *platform::Url::parse(base), .bearerUUID = std::move(bearer), .mode = mode};
}

// A task started on a manual executor and clock; the transfers run on the shared blocking pool.
template <typename T>
class Driven {
public:
    Driven(platform::ManualExecutor& executor, platform::ManualClock& clock, platform::Task<T> task)
        : executor_(executor), handle_(platform::spawn(executor, std::move(task), clock))
    {
    }

    // Runs the task until it ends and returns its value or rethrows its error.
    T finish()
    {
        executor_.runUntil([this] { return handle_.isDone(); });
        return handle_.get();
    }
    void cancel() const { handle_.cancel(); }

private:
    platform::ManualExecutor& executor_;
    platform::TaskHandle<T> handle_;
};

// Runs the executor until the server has recorded `count` requests: the tasks' key reads and
// transfers run on the blocking pool, so the executor idles in between.
inline void runUntilRequests(platform::ManualExecutor& executor, const platform::HttpTestServer& server,
                             std::size_t count)
{
    std::atomic<bool> arrived = false;
    std::jthread waker([&] {
        (void)server.waitForRequests(count);
        arrived = true;
        executor.post([] {});
    });
    executor.runUntil([&] { return arrived.load(); });
    waker.join();
    executor.runUntilIdle(); // the waker's own wake-up
}

template <typename T>
T await(platform::Task<T> task)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    return Driven<T>(executor, clock, std::move(task)).finish();
}

// The thrown exception of type E, or a failure when the call does not throw one.
template <typename E, typename Call>
std::optional<E> errorOf(Call&& call)
{
    try {
        call();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected an error";
    return std::nullopt;
}

} // namespace tarnwell::cloudtest
