#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using platform::Task;

namespace {

Task<int> answer()
{
    co_return 42;
}

Task<int> doubled()
{
    const int value = co_await answer();
    co_return value * 2;
}

} // namespace

TEST(Task, AwaitPropagatesValues)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    auto handle = platform::spawn(executor, doubled(), clock);
    EXPECT_FALSE(handle.isDone());
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), 84);
}

namespace {

Task<std::string> slowText(std::chrono::seconds delay, std::string text)
{
    co_await platform::sleepFor(delay);
    co_return text;
}

Task<void> everything(platform::Executor& pool, std::string& log)
{
    auto first = co_await platform::race(slowText(2s, "slow"), slowText(1s, "fast"));
    log += std::get<1>(first);
    log += co_await platform::withTimeout(5s, slowText(1s, "+in-time"));
    const int blocking = co_await platform::runBlocking(pool, [] { return 7; });
    log += std::to_string(blocking);
    platform::TaskGroup<std::string> group(2);
    group.add(slowText(1s, "a"));
    group.add(slowText(1s, "b"));
    group.add(slowText(1s, "c"));
    for (const auto& text : co_await group.all()) {
        log += text;
    }
}

} // namespace

TEST(Task, CompilesEveryCombinator)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::ThreadPool pool(2);
    std::string log;
    auto handle = platform::spawn(executor, everything(pool, log), clock);
    executor.runUntilIdle();
    clock.advance(1s);
    clock.advance(1s);
    executor.runUntil([&] { return log.size() == 13; });
    clock.advance(1s);
    clock.advance(1s);
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    handle.get();
    EXPECT_EQ(log, "fast+in-time7abc");
}
