#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <memory>

namespace platform {

class ThreadPool;

// An actor's queue: posted work runs one item at a time, in posting order, either on a
// thread of its own or on a target executor (typically a ThreadPool shared by many actors).
class SerialExecutor final : public Executor {
public:
    // Runs work on a thread of its own; the destructor finishes queued work and joins it.
    SerialExecutor();
    // Runs work on `target`, one item per target job so that actors sharing a pool stay fair.
    // Work still queued when this object dies keeps running on `target`.
    explicit SerialExecutor(Executor& target);
    ~SerialExecutor() override;

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Work work) override;

    // The process-wide queue that sets up and starts audio capture, on a thread of its own: the
    // press of the hotkey waits on it, so it never queues behind the network and keyring calls
    // that can hold every worker of ThreadPool::shared() for minutes. Never joined.
    static SerialExecutor& capture();

private:
    struct Queue;

    std::unique_ptr<ThreadPool> ownThread_;
    std::shared_ptr<Queue> queue_;
};

} // namespace platform
