// Work handed to threads that are never joined, counted until it ends.
#include "Platform/Runtime/ThreadPool.hpp"
#include "Platform/Runtime/WorkInFlight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

// The wait returns only once each piece, on pool threads, has ended, holds moved along the way
// counting once; a hold still out may outlive the owner.
TEST(WorkInFlightTest, TheWaitReturnsOnceEveryPieceOnThePoolHasEnded)
{
    platform::ThreadPool pool(4);
    auto inFlight = std::make_unique<platform::WorkInFlight>();
    constexpr int pieces = 16;
    std::atomic<int> ended{0};
    for (int piece = 0; piece < pieces; ++piece) {
        auto hold = std::make_shared<platform::WorkInFlight::Hold>(inFlight->hold());
        pool.post([&, hold] {
            const platform::WorkInFlight::Hold moved = std::move(*hold);
            ended.fetch_add(1);
        });
    }
    inFlight->waitForNone();
    EXPECT_EQ(ended.load(), pieces);

    auto late = inFlight->hold();
    inFlight.reset();
}

// The bounded wait says whether the work ended: false while a hold is out, true once it went.
TEST(WorkInFlightTest, TheBoundedWaitSaysWhetherEveryPieceHasEnded)
{
    platform::WorkInFlight inFlight;
    auto hold = std::make_unique<platform::WorkInFlight::Hold>(inFlight.hold());
    EXPECT_FALSE(inFlight.waitForNoneWithin(std::chrono::milliseconds(1)));
    hold.reset();
    EXPECT_TRUE(inFlight.waitForNoneWithin(std::chrono::milliseconds::zero()));
}

} // namespace
