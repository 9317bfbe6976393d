#include "Platform/AppKit/X11DisplayLoss.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_set>

#include <unistd.h>

namespace platform::X11DisplayLoss {

namespace {

struct Reporting {
    std::mutex mutex;
    std::function<void(bool first)> listener;
    std::unordered_set<Display*> watched;
    std::atomic<bool> happened{false};
};

Reporting& reporting()
{
    static Reporting shared;
    return shared;
}

// The listener, when one is set, hears of a loss; false when none is set.
bool report()
{
    auto& shared = reporting();
    const bool first = !shared.happened.exchange(true);
    std::function<void(bool)> listener;
    {
        const std::lock_guard lock(shared.mutex);
        listener = shared.listener;
    }
    if (!listener) {
        return false;
    }
    listener(first);
    return true;
}

bool isWatched(Display* display)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    return shared.watched.contains(display);
}

// A watched display: returns, so that Xlib goes on to the display's exit handler instead of
// exiting. A display another library opened (libatspi's look at the root window, on the
// accessibility thread) has Xlib's own exit handler, which would exit on this thread, under the
// threads still at work: the loss is reported, and this thread waits for the process's end, which
// the listener begins; with no listener to begin it, Xlib exits as it would.
int ignoreIOError(Display* display)
{
    if (isWatched(display) || !report()) {
        return 0;
    }
    for (;;) {
        ::pause();
    }
}

void brokenConnection(Display* display, void* lost)
{
    if (lost != nullptr) {
        static_cast<std::atomic<bool>*>(lost)->store(true);
    }
    // libX11 1.8 takes the display's user lock on its way here and leaves it taken, for the exit
    // it expects to follow: released here, on the thread that took it, or the thread that closes
    // the display would wait for it for ever.
    XUnlockDisplay(display);
    report();
}

} // namespace

void install()
{
    XSetIOErrorHandler(&ignoreIOError);
}

void watch(_XDisplay* display, std::atomic<bool>* lost)
{
    {
        auto& shared = reporting();
        const std::lock_guard lock(shared.mutex);
        shared.watched.insert(display);
    }
    XSetIOErrorExitHandler(display, &brokenConnection, lost);
}

void forget(_XDisplay* display)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    shared.watched.erase(display);
}

void setListener(std::function<void(bool first)> listener)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    shared.listener = std::move(listener);
}

} // namespace platform::X11DisplayLoss
