#include "Platform/Runtime/TaskScope.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Work that reached an ended scope: never run, since what it resumes may use its owner's freed
// fields, and never freed, so that a frame it alone holds is not dropped unreachable.
void park(Executor::Work work)
{
    static std::mutex mutex;
    static auto* const parked = new std::vector<Executor::Work>();
    const std::lock_guard lock(mutex);
    parked->push_back(std::move(work));
}

} // namespace

// The scope's queue: each item is handed to the target executor to run there, unless the scope's
// end ran it first. Shared with the target's queued calls, so it may outlive the scope.
class TaskScope::Lane final : public Executor, public std::enable_shared_from_this<Lane> {
public:
    explicit Lane(Executor& target) : target_(target) {}

    void post(Work work) override
    {
        if (!queue(work)) {
            park(std::move(work));
            return;
        }
        target_.post([lane = shared_from_this()] { lane->runOne(); });
    }

    // Runs the oldest queued item, if any.
    void runOne()
    {
        Work work;
        if (take(work)) {
            work();
        }
    }

    // Runs every queued item, those queued meanwhile included, then refuses more.
    void end()
    {
        Work work;
        while (take(work, true)) {
            work();
        }
    }

private:
    // Takes `work` into the queue unless the lane has ended; false, with `work` left as it was, then.
    bool queue(Work& work)
    {
        const std::lock_guard lock(mutex_);
        if (ended_) {
            return false;
        }
        queued_.push_back(std::move(work));
        return true;
    }

    // Moves the oldest queued item into `work`; false when none is queued (nothing is, once the
    // lane has ended). With `endWhenEmpty`, an empty queue ends the lane under the same lock, so
    // that nothing queued after the last item is left behind.
    bool take(Work& work, bool endWhenEmpty = false)
    {
        const std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            ended_ = ended_ || endWhenEmpty;
            return false;
        }
        work = std::move(queued_.front());
        queued_.pop_front();
        return true;
    }

    Executor& target_;
    std::mutex mutex_;
    std::deque<Work> queued_;
    bool ended_ = false;
};

TaskScope::TaskScope(Executor& executor, Clock& clock) : clock_(clock), lane_(std::make_shared<Lane>(executor)) {}

TaskScope::~TaskScope()
{
    end();
}

Executor& TaskScope::lane()
{
    return *lane_;
}

void TaskScope::track(Running task)
{
    std::erase_if(running_, [](const Running& running) { return running.isDone(); });
    running_.push_back(std::move(task));
}

void TaskScope::end()
{
    if (std::exchange(ended_, true)) {
        return;
    }
    for (const Running& task : running_) {
        task.cancel();
    }
    lane_->end();
    running_.clear();
}

} // namespace platform
