/*
 * Runs posted work on a fixed set of threads that share one queue under one mutex. post() appends
 * an item and wakes one worker, which takes the oldest and runs it. The destructor sets the stop
 * flag, wakes every worker and joins them.
 */
#include "Platform/Runtime/ThreadPool.hpp"

#include "Platform/Runtime/AvailableCpuCount.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform {

ThreadPool::ThreadPool(std::size_t threadCount)
{
    // A count of 0 becomes 1, as a pool without workers would never run its queue.
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] { workLoop(); });
    }
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    posted_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::post(Work work)
{
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_one();
}

std::size_t ThreadPool::threadCount() const
{
    return workers_.size();
}

ThreadPool& ThreadPool::shared()
{
    // Never destroyed: quitting must not wait for blocking work still in flight.
    static ThreadPool* const pool =
        std::make_unique<ThreadPool>(std::max<std::size_t>(4, availableCpuCount())).release();
    return *pool;
}

void ThreadPool::workLoop()
{
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue, not the stop flag, so a stopping pool still empties it first.
            if (queue_.empty()) {
                return; // stopping and drained
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so the work itself can call post() without deadlock.
        work();
    }
}

} // namespace platform
