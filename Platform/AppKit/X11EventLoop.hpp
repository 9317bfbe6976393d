#pragma once

#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/Runtime/Clock.hpp"

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace platform {

// A thread that owns an X connection: it hands each event to `handler` and runs posted work,
// so that every Xlib call on the connection happens on that one thread. Its deadlines are on `clock`.
class X11EventLoop {
public:
    using EventHandler = std::function<void(XEvent&)>;

    // Starts the thread; `connection` and `clock` must outlive the loop.
    X11EventLoop(X11Connection& connection, const Clock& clock, EventHandler handler);
    // Stops after the item in progress; queued work is dropped.
    ~X11EventLoop();
    X11EventLoop(const X11EventLoop&) = delete;
    X11EventLoop& operator=(const X11EventLoop&) = delete;

    void post(std::function<void()> work);
    // Runs `work` on the loop thread (at once when already there) and returns its result or
    // rethrows its exception.
    template <class F>
    auto call(F work) -> std::invoke_result_t<F&>
    {
        if (isLoopThread()) {
            return work();
        }
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }
    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // On the loop thread: handles events (and posted work) until `done()` holds or `deadline`
    // passes, for code that waits for a reply event. False on time-out, and at once once the
    // connection is lost. The clock is looked at again at least every idle wake-up, so that a
    // clock moved by hand is noticed too.
    bool waitUntil(const std::function<bool()>& done, Clock::TimePoint deadline);

private:
    void run();
    // Handles every queued event and posted item once.
    void dispatchPending();
    // Waits for the connection or a post, at most until `deadline` and never past the idle wake-up.
    void waitForInput(Clock::TimePoint deadline);

    X11Connection& connection_;
    const Clock& clock_;
    EventHandler handler_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform
