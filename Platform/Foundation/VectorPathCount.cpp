#include "Platform/Foundation/VectorPathCount.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Counts = std::array<std::atomic<std::uint64_t>, kVectorLevelCount>;

// The counts of the threads alive, and the sums of those that have ended.
struct CountRegistry {
    std::mutex mutex;
    std::vector<const Counts*> alive;
    std::array<std::uint64_t, kVectorLevelCount> ended{};
};

CountRegistry& registry()
{
    // Never destroyed: threads still end, and hand in their counts, while statics are destroyed.
    static CountRegistry& shared = *new CountRegistry;
    return shared;
}

// One thread's counts, in the registry from its first count to the thread's end.
class ThreadCounts {
public:
    ThreadCounts()
    {
        const std::lock_guard lock(registry().mutex);
        registry().alive.push_back(&counts_);
    }

    ~ThreadCounts()
    {
        CountRegistry& shared = registry();
        const std::lock_guard lock(shared.mutex);
        for (std::size_t i = 0; i < kVectorLevelCount; ++i) shared.ended[i] += counts_[i].load(std::memory_order_relaxed);
        shared.alive.erase(std::find(shared.alive.begin(), shared.alive.end(), &counts_));
    }

    ThreadCounts(const ThreadCounts&) = delete;
    ThreadCounts& operator=(const ThreadCounts&) = delete;

    void add(VectorLevel level)
    {
        // Only this thread writes its counts, so a plain load and store add one.
        auto& count = counts_[static_cast<std::size_t>(level)];
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

private:
    Counts counts_{};
};

} // namespace

void countVectorPath(VectorLevel level)
{
    thread_local ThreadCounts counts;
    counts.add(level);
}

std::uint64_t vectorPathsCounted(VectorLevel level)
{
    const auto index = static_cast<std::size_t>(level);
    CountRegistry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    std::uint64_t total = shared.ended[index];
    for (const Counts* counts : shared.alive) total += (*counts)[index].load(std::memory_order_relaxed);
    return total;
}

} // namespace platform
