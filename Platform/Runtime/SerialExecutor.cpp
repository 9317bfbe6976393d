#include "Platform/Runtime/SerialExecutor.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace platform {

struct SerialExecutor::Queue : std::enable_shared_from_this<Queue> {
    explicit Queue(Executor& target) : target(target) {}

    void post(Work work)
    {
        {
            const std::lock_guard lock(mutex);
            items.push_back(std::move(work));
            if (scheduled) {
                return;
            }
            scheduled = true;
        }
        scheduleNext();
    }

    void scheduleNext()
    {
        target.post([self = shared_from_this()] { self->runOne(); });
    }

    void runOne()
    {
        Work work;
        {
            const std::lock_guard lock(mutex);
            work = std::move(items.front());
            items.pop_front();
        }
        // Reschedule even when the work throws, or the queue would stall for good.
        struct Continue {
            Queue& queue;
            ~Continue() { queue.afterRun(); }
        } const next{*this};
        work();
    }

    void afterRun()
    {
        {
            const std::lock_guard lock(mutex);
            if (items.empty()) {
                scheduled = false;
                return;
            }
        }
        scheduleNext();
    }

    Executor& target;
    std::mutex mutex;
    std::deque<Work> items;
    bool scheduled = false; // a runOne job is on the target
};

SerialExecutor::SerialExecutor()
    : ownThread_(std::make_unique<ThreadPool>(1)), queue_(std::make_shared<Queue>(*ownThread_))
{
}

SerialExecutor::SerialExecutor(Executor& target) : queue_(std::make_shared<Queue>(target)) {}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(Work work)
{
    queue_->post(std::move(work));
}

SerialExecutor& SerialExecutor::capture()
{
    // Never destroyed: quitting must not wait for a start that a hung sound server holds.
    static SerialExecutor* const executor = std::make_unique<SerialExecutor>().release();
    return *executor;
}

} // namespace platform
