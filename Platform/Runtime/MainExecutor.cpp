/*
 * Threads append to one queue, and the thread inside run() drains it oldest first. The mutex
 * guards the queue and the stop flag.
 */
#include "Platform/Runtime/MainExecutor.hpp"

#include <utility>

namespace platform {

MainExecutor& MainExecutor::shared()
{
    static MainExecutor instance;
    return instance;
}

void MainExecutor::post(Work work)
{
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_one();
}

void MainExecutor::run()
{
    runner_ = std::this_thread::get_id();
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
            // Tested before the queue, so a stop leaves waiting items for a later run(). Clearing
            // the flag lets that run start.
            if (stopRequested_) {
                stopRequested_ = false;
                break;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Called unlocked, so the item may itself post() or stop().
        work();
    }
    runner_ = std::thread::id{};
}

void MainExecutor::stop()
{
    const std::lock_guard lock(mutex_);
    stopRequested_ = true;
    posted_.notify_all();
}

bool MainExecutor::isRunningOnCurrentThread() const
{
    return runner_.load() == std::this_thread::get_id();
}

} // namespace platform
