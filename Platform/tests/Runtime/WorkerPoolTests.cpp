#include "Platform/Runtime/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Several callers at once, as when windows decode concurrently: each index of each call is
// visited exactly once and every call returns only when its work is done.
TEST(WorkerPool, ConcurrentCallersEachGetEveryIndexExactlyOnce)
{
    WorkerPool pool(4);
    constexpr std::size_t kCount = 5000;
    std::vector<std::vector<int>> visits(6, std::vector<int>(kCount, 0));
    {
        std::vector<std::jthread> callers;
        for (std::size_t c = 0; c < visits.size(); ++c) {
            callers.emplace_back([&pool, &visits, c] {
                for (int round = 0; round < 20; ++round) {
                    pool.parallelFor(kCount, 1 + c * 7, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) ++visits[c][i];
                    });
                }
            });
        }
    }
    for (std::size_t c = 0; c < visits.size(); ++c) {
        for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(visits[c][i], 20) << "caller " << c << " index " << i;
    }

    std::atomic<int> calls{0};
    pool.parallelFor(0, 1, [&](std::size_t, std::size_t) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
    pool.parallelFor(3, 100, [&](std::size_t begin, std::size_t end) {
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 3u);
        ++calls;
    });
    EXPECT_EQ(calls.load(), 1);
}

// A chunk that throws, on a worker or on the caller: the caller gets the exception only once no
// thread runs its body any more, and the pool serves the next call.
TEST(WorkerPool, AThrowingChunkReachesTheCallerAfterEveryRunningChunkEnded)
{
    WorkerPool pool(4);
    constexpr std::size_t kCount = 64;
    const struct {
        std::size_t throwingIndex;
        const char* reason;
    } cases[] = {
        {0, "the first chunk, which the caller usually takes"},
        {kCount - 1, "the last chunk, which a worker usually takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::atomic<int> running{0};
        try {
            pool.parallelFor(kCount, 1, [&](std::size_t begin, std::size_t end) {
                ++running;
                for (std::size_t i = begin; i < end; ++i) {
                    if (i == c.throwingIndex) {
                        --running;
                        throw std::runtime_error("chunk failed");
                    }
                }
                // Slow enough that other chunks are still running when one throws.
                std::atomic<int> spin{0};
                while (spin.fetch_add(1, std::memory_order_relaxed) < 20000) {
                }
                --running;
            });
            ADD_FAILURE() << "no exception reached the caller";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "chunk failed");
            EXPECT_EQ(running.load(), 0) << "a chunk still ran after parallelFor left";
        }
        std::atomic<std::size_t> visited{0};
        pool.parallelFor(kCount, 1, [&](std::size_t begin, std::size_t end) { visited += end - begin; });
        EXPECT_EQ(visited.load(), kCount);
    }
}

} // namespace
} // namespace platform
