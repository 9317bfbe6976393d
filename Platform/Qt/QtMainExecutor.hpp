#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <mutex>
#include <vector>

class QObject;

namespace platform {

// The main executor of the desktop application: work posted from any thread runs on the Qt
// event loop's thread, in posting order, so coroutines, timers and published fields behave there
// as they do on the manual executor in tests.
//
// Its owner closes it before freeing what its work uses: from then on nothing runs, neither work
// already queued nor work posted later (a timer firing, a transfer ending on a pool thread). Such
// work is parked, never run and never destroyed: a suspended task's frame is only reachable from
// the work that would resume it, and running or freeing it would touch what the owner freed.
// Timers and pool threads hold the executor by reference past their owner's end, so executors are
// never freed either.
class QtMainExecutor final : public Executor {
public:
    // A new executor over the thread of `context` (normally the application object, which must
    // outlive the executor's use).
    static QtMainExecutor& open(QObject& context);

    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(Work work) override;
    // From now on nothing posted here runs. Idempotent; any thread.
    void close();

private:
    explicit QtMainExecutor(QObject& context);
    ~QtMainExecutor() override = default;

    // Runs `work` unless closed meanwhile, on the event loop's thread.
    void run(Work work);
    // Under mutex_: keeps work that will never run.
    void park(Work work);

    QObject& context_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<Work> parked_;
};

} // namespace platform
