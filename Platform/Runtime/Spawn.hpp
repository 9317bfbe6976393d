#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/detail/SpawnState.hpp"

#include <memory>
#include <utility>

namespace platform {

namespace detail {

// The calling task's clock, or the system clock outside tasks.
inline Clock& ambientClock()
{
    const TaskContext* current = currentTaskContext();
    return current != nullptr && current->clock != nullptr ? *current->clock : SystemClock::shared();
}

} // namespace detail

// Starts `task` as a detached task: its first step is posted to `executor`, it sleeps on `clock`
// (by default the spawning task's clock, else the system clock), and it has a cancellation of its
// own, not linked to the caller's. A failure is kept in the handle for whoever awaits it; when
// nobody does, it is dropped with the handle without a trace, so work that nobody awaits is
// started with spawnNamed(), which reports it.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task, Clock& clock = detail::ambientClock())
{
    auto state = std::make_shared<detail::SpawnState<T>>();
    const TaskContext context{&executor, &clock, state->stopSource().get_token()};
    detail::runDetached(std::move(task), [state](detail::Outcome<T> outcome) {
        state->complete(std::move(outcome));
    }).start(context);
    return TaskHandle<T>(std::move(state));
}

} // namespace platform
