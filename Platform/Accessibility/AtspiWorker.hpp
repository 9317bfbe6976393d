#pragma once

#include <functional>
#include <future>
#include <thread>
#include <type_traits>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace platform {

// The one thread on which this process talks to the accessibility bus: libatspi is not
// thread-safe, and its connection is served by this thread's private GLib main context.
class AtspiWorker {
public:
    // The process-wide worker, started on first use and running until the process ends.
    static AtspiWorker& shared();

    AtspiWorker();
    ~AtspiWorker();
    AtspiWorker(const AtspiWorker&) = delete;
    AtspiWorker& operator=(const AtspiWorker&) = delete;

    void post(std::function<void()> work);
    // Runs `work` on the worker (at once when already there) and returns its result or rethrows.
    template <class F>
    auto call(F work) -> std::invoke_result_t<F&>
    {
        if (isWorkerThread()) {
            return work();
        }
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }
    bool isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

} // namespace platform
