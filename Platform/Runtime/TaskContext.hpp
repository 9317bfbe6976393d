#pragma once

#include <stop_token>

namespace platform {

class Clock;
class Executor;

// What a task runs with: where it resumes, what it sleeps on, and whether it was cancelled.
// A task awaited with co_await shares its parent's context.
struct TaskContext {
    Executor* executor = nullptr;
    Clock* clock = nullptr;
    std::stop_token stopToken;
};

// The context of the task whose body runs on this thread right now (also inside plain functions
// it calls); nullptr outside a task.
const TaskContext* currentTaskContext() noexcept;
bool isCancelled() noexcept;
// Throws CancellationError when the current task has been cancelled.
void checkCancellation();

} // namespace platform
