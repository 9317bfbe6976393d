/*
 * Runs one thread that alternates between draining events and posted work and sleeping in poll()
 * on two descriptors, the X socket and an eventfd that post() and the destructor write to. mutex_
 * guards work_ and stopping_, and is released while handlers and posted items run, so they may
 * post again. waitUntil() runs the same two steps nested inside a handler or item already on that
 * thread.
 */
#include "Platform/AppKit/X11EventLoop.hpp"

#include "Platform/AppKit/X11Error.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// An idle or waiting loop still wakes this often, so that time-outs kept by handlers, and a clock
// moved by hand, are noticed.
constexpr auto idleWake = std::chrono::milliseconds(250);

} // namespace

X11EventLoop::X11EventLoop(X11Connection& connection, const Clock& clock, EventHandler handler)
    : connection_(connection),
      clock_(clock),
      handler_(std::move(handler)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd_ < 0) {
        throw X11Error("cannot create the X event loop's wake-up descriptor");
    }
    thread_ = std::thread([this] { run(); });
}

X11EventLoop::~X11EventLoop()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag is set before this write, so the woken thread finds it. The descriptor is closed
    // only after the join, since the loop thread polls and reads it until then.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
}

void X11EventLoop::post(std::function<void()> work)
{
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

bool X11EventLoop::waitUntil(const std::function<bool()>& done, Clock::TimePoint deadline)
{
    while (true) {
        // Dispatching comes before both checks, so a reply already queued counts even when the
        // deadline has passed.
        dispatchPending();
        if (done()) {
            return true;
        }
        // No reply comes over a lost connection.
        if (connection_.lost() || clock_.now() >= deadline) {
            return false;
        }
        waitForInput(deadline);
    }
}

void X11EventLoop::run()
{
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        dispatchPending();
        waitForInput(clock_.now() + idleWake);
    }
}

void X11EventLoop::dispatchPending()
{
    Display* display = connection_.display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handler_(event);
    }
    std::deque<std::function<void()>> work;
    {
        const std::lock_guard lock(mutex_);
        // The batch is taken out whole. If A and B are queued and A posts C, C waits for the next
        // pass; if A calls waitUntil(), B stays in this local batch and does not run until A
        // returns.
        work.swap(work_);
    }
    for (auto& item : work) {
        item();
    }
}

void X11EventLoop::waitForInput(Clock::TimePoint deadline)
{
    Display* display = connection_.display();
    XFlush(display);
    // Xlib may already have read events into its own queue, where poll() on the socket would not
    // see them.
    if (XPending(display) > 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (!work_.empty() || stopping_) {
            return;
        }
    }
    // A lost connection's socket reads as ready for ever: only posted work is waited for then.
    std::array<pollfd, 2> descriptors{{
        {.fd = wakeFd_, .events = POLLIN, .revents = 0},
        {.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0},
    }};
    const std::size_t watched = connection_.lost() ? 1 : 2;
    // Rounding up turns 0.4 ms left into a 1 ms sleep instead of a busy loop of zero waits; a
    // passed deadline gives 0.
    const auto left = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now()),
                                 std::chrono::milliseconds::zero(), idleWake);
    poll(descriptors.data(), watched, static_cast<int>(left.count()));
    if (descriptors[0].revents & POLLIN) {
        // One read resets the counter however many posts raised it; left unread, it would make
        // each later poll() return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
    }
}

} // namespace platform
