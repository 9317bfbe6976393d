/*
 * Exercises three ways of sharing state between threads: a lock that runs a callable, a value
 * wrapped with its own lock, and a table of stop flags keyed by window id. Single-threaded tests
 * pin down results, copying and JSON conversion. The threaded ones run real writers and readers
 * against one object and look for values that could not occur if access were exclusive.
 */
#include "BrackenCore/EarlyStopActor.hpp"
#include "BrackenCore/PropertyLock.hpp"
#include "BrackenCore/UnfairLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bracken {
namespace {

TEST(UnfairLock, ReturnsTheBodyResultAndReleasesOnThrow)
{
    UnfairLock lock;
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return std::string("again"); }), "again"); // not left locked
}

TEST(PropertyLock, EncodesAndDecodesAsTheBareValue)
{
    const PropertyLock<std::vector<int>> tokens(std::vector<int>{50258, 50259, 220});
    const nlohmann::json encoded = tokens;
    EXPECT_EQ(encoded, nlohmann::json(std::vector<int>{50258, 50259, 220}));
    EXPECT_EQ(encoded.get<PropertyLock<std::vector<int>>>().wrappedValue(), (std::vector<int>{50258, 50259, 220}));

    const nlohmann::json text = PropertyLock<std::string>("hello");
    EXPECT_EQ(text.dump(), "\"hello\"");
    PropertyLock<int> number(7);
    // The failed conversion must throw before it stores anything, so the old value 7 survives.
    EXPECT_THROW(nlohmann::json("seven").get_to(number), nlohmann::json::type_error);
    EXPECT_EQ(number.wrappedValue(), 7);
}

TEST(PropertyLock, CopiesCarryTheirOwnValue)
{
    PropertyLock<std::string> original("a");
    PropertyLock<std::string> copy = original;
    // Both objects are changed after the copy, which shows separation in both directions.
    copy.setWrappedValue("b");
    original.modify([](std::string& value) { value += "c"; });
    EXPECT_EQ(original.wrappedValue(), "ac");
    EXPECT_EQ(copy.wrappedValue(), "b");
}

TEST(PropertyLock, ReadsNeverSeeAHalfWrittenValue)
{
    // The two values share no characters and differ in length, so a read that mixed them would
    // equal neither.
    const std::string shortValue(3, 's');
    const std::string longValue(4096, 'l');
    PropertyLock<std::string> holder(shortValue);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) holder.setWrappedValue(i % 2 ? longValue : shortValue);
        // Set after the last write, so the reader keeps overlapping with the writer for the whole
        // run.
        done = true;
    });
    int torn = 0;
    while (!done) {
        const std::string value = holder.wrappedValue();
        if (value != shortValue && value != longValue) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(EarlyStopActor, KeepsOneFlagPerWindow)
{
    EarlyStopActor actor;
    const auto first = platform::Uuid::random();
    const auto second = platform::Uuid::random();
    EXPECT_FALSE(actor.get(first));
    EXPECT_FALSE(actor.remove(first));
    actor.set(true, first);
    actor.set(false, second);
    actor.set(false, first);
    // The last write wins: this true replaces the false set just before.
    actor.set(true, first);
    EXPECT_TRUE(actor.get(first));
    EXPECT_FALSE(actor.get(second));
    // Removal hands back the flag last held, and the window then reads as false again.
    EXPECT_EQ(actor.remove(first), true);
    EXPECT_EQ(actor.remove(second), false);
    EXPECT_FALSE(actor.remove(first));
    EXPECT_FALSE(actor.get(first));
}

TEST(EarlyStopActor, ServesManyThreads)
{
    EarlyStopActor actor;
    std::vector<platform::Uuid> windows;
    for (int i = 0; i < 8; ++i) windows.push_back(platform::Uuid::random());
    std::vector<std::thread> threads;
    for (const auto& window : windows) {
        // The window id is copied into the thread while the actor is shared by reference, so the
        // actor must outlive the joins below.
        threads.emplace_back([&actor, window] {
            actor.set(false, window);
            for (int step = 0; step < 200; ++step) {
                if (step == 100) actor.set(true, window);
                // Steps 0 to 99 must read false and 100 to 199 true. Each thread touches only its
                // own window, so another value means that flags leaked between windows.
                if (actor.get(window) != (step >= 100)) std::abort();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& window : windows) EXPECT_EQ(actor.remove(window), true);
}

} // namespace
} // namespace bracken
