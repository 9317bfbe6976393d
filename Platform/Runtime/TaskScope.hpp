#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The detached tasks of one owner, which must end before the owner's fields go: each runs on the
// owner's executor through a queue of the scope's own. end() cancels the tasks still running and,
// there and then, runs what their cancellation queued, so that their frames are gone when it
// returns: a task waiting on a peer that never answers (a bus, a server) holds nothing past it.
// A task started during or after the end never starts. Work that reaches the scope after its end
// (an answer that won the race with the cancellation) is never run and never freed, as the main
// executor's parked work. The executor's thread only, like its owner.
class TaskScope {
public:
    TaskScope(Executor& executor, Clock& clock);
    // Ends the scope unless it has ended.
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // platform::spawnNamed() on this scope's queue; once the scope's end has begun, `task` is
    // dropped unstarted and the handle reads as cancelled.
    template <class T>
    TaskHandle<T> spawnNamed(std::string name, Task<T> task)
    {
        if (ended_) {
            auto never = std::make_shared<detail::SpawnState<T>>();
            never->stopSource().request_stop();
            detail::Outcome<T> cancelled;
            cancelled.setException(std::make_exception_ptr(CancellationError()));
            never->complete(std::move(cancelled));
            return TaskHandle<T>(std::move(never));
        }
        auto handle = platform::spawnNamed(std::move(name), lane(), std::move(task), clock_);
        track({[handle] { handle.cancel(); }, [handle] { return handle.isDone(); }});
        return handle;
    }

    // Cancels the tasks still running and runs, on the calling thread, the work queued for them,
    // work they queue meanwhile included; returns once none is queued. Idempotent.
    void end();

private:
    class Lane;
    struct Running {
        std::function<void()> cancel;
        std::function<bool()> isDone;
    };

    Executor& lane();
    // Forgets the tasks that have ended, then keeps `task`.
    void track(Running task);

    Clock& clock_;
    std::shared_ptr<Lane> lane_;
    std::vector<Running> running_;
    bool ended_ = false;
};

} // namespace platform
