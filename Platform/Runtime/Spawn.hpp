#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/detail/SpawnState.hpp"

#include <memory>
#include <utility>

namespace platform {

// Starts `task` as a detached task: its first step is posted to `executor`, it sleeps on `clock`,
// and it has a cancellation of its own (not linked to the caller's).
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task, Clock& clock = SystemClock::shared())
{
    auto state = std::make_shared<detail::SpawnState<T>>();
    const TaskContext context{&executor, &clock, state->stopSource().get_token()};
    detail::runDetached(std::move(task), [state](detail::Outcome<T> outcome) {
        state->complete(std::move(outcome));
    }).start(context);
    return TaskHandle<T>(std::move(state));
}

} // namespace platform
