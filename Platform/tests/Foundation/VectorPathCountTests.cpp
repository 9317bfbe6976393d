#include "Platform/Foundation/VectorPathCount.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

// A pool's threads count while a test reads; threads also end, and what they counted must stay.
TEST(VectorPathCount, EveryThreadsCountsAddUpTheEndedOnesIncluded)
{
    constexpr int kThreads = 4;
    constexpr int kCountsEach = 1000;
    const auto avx2Before = vectorPathsCounted(VectorLevel::avx2);
    const auto portableBefore = vectorPathsCounted(VectorLevel::portable);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kCountsEach; ++i) countVectorPath(VectorLevel::avx2);
        });
    }
    countVectorPath(VectorLevel::portable);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(vectorPathsCounted(VectorLevel::avx2) - avx2Before, std::uint64_t{kThreads} * kCountsEach);
    EXPECT_EQ(vectorPathsCounted(VectorLevel::portable) - portableBefore, 1u);
}

} // namespace
} // namespace platform
