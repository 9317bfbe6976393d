#include "Platform/AppKit/X11DisplayLoss.hpp"

#include <X11/Xlib.h>

#include <mutex>

namespace platform::X11DisplayLoss {

namespace {

struct Reporting {
    std::mutex mutex;
    std::function<void(bool first)> listener;
    std::atomic<bool> happened{false};
};

Reporting& reporting()
{
    static Reporting shared;
    return shared;
}

// Returns, so that Xlib goes on to the display's exit handler instead of exiting.
int ignoreIOError(Display*)
{
    return 0;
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
    auto& shared = reporting();
    const bool first = !shared.happened.exchange(true);
    std::function<void(bool)> listener;
    {
        const std::lock_guard lock(shared.mutex);
        listener = shared.listener;
    }
    if (listener) {
        listener(first);
    }
}

} // namespace

void install()
{
    XSetIOErrorHandler(&ignoreIOError);
}

void watch(_XDisplay* display, std::atomic<bool>* lost)
{
    XSetIOErrorExitHandler(display, &brokenConnection, lost);
}

void setListener(std::function<void(bool first)> listener)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    shared.listener = std::move(listener);
}

} // namespace platform::X11DisplayLoss
