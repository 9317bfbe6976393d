#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"

#include <concepts>
#include <stop_token>

namespace platform {

// For synchronous callers of awaited work: makes the task with makeTask(here), where `here` runs on
// the calling thread (give it as the task's blocking pool too, so no other thread is waited for),
// and runs it to its end there. A stop request on `stop` cancels the task. Returns its value, or
// throws its exception (CancellationError once cancelled). Work posted to `here` after the end is
// run before this returns, so nothing the task started is dropped unrun.
template <class MakeTask>
    requires std::invocable<MakeTask&, Executor&>
auto blockOn(MakeTask makeTask, std::stop_token stop = {})
{
    ManualExecutor here;
    const auto handle = spawn(here, makeTask(static_cast<Executor&>(here)));
    const std::stop_callback cancelling(stop, [&handle] { handle.cancel(); });
    here.runUntil([&handle] { return handle.isDone(); });
    here.runUntilIdle();
    return handle.get();
}

} // namespace platform
