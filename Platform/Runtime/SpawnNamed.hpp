#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/DetachedFailureSink.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <string>
#include <utility>

namespace platform {

namespace detail {

template <class T>
Task<T> reportingFailure(std::string name, Task<T> task)
{
    try {
        co_return co_await std::move(task);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        DetachedFailureSink::report(name, std::current_exception());
        throw;
    }
}

} // namespace detail

// Detached work: spawn() under a name that says what the task does ("dictation.processing").
// A failure other than cancellation is reported with the name to DetachedFailureSink as the task
// ends, whether or not anyone awaits the handle, and then stays in the handle for whoever does.
// A cancelled task ends without a report.
template <class T>
TaskHandle<T> spawnNamed(std::string name, Executor& executor, Task<T> task, Clock& clock = detail::ambientClock())
{
    return spawn(executor, detail::reportingFailure(std::move(name), std::move(task)), clock);
}

} // namespace platform
