#include "Platform/AppKit/X11DisplayLoss.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include <unistd.h>

namespace platform::X11DisplayLoss {

namespace {

struct Reporting {
    std::mutex mutex;
    std::function<void(const Loss&)> listener;
    std::thread::id endingThread;
    bool listenerHeardOne = false;
    // By address: a closed connection's late forget() finds the watch of a new connection given
    // the same address here, and leaves it.
    std::unordered_map<Display*, Watch> watched;
    Watch lastWatch = 0;
};

Reporting& reporting()
{
    static Reporting shared;
    return shared;
}

// Who ends the process once the listener heard of a loss.
enum class Ender { xlib, thisThread, anotherThread };

// Tells the listener, when one is set, of a loss met on this thread.
Ender report(bool callerGoesOn)
{
    auto& shared = reporting();
    std::function<void(const Loss&)> listener;
    Loss loss{.callerGoesOn = callerGoesOn};
    Ender ender = Ender::xlib;
    {
        const std::lock_guard lock(shared.mutex);
        if (!shared.listener) {
            return ender;
        }
        listener = shared.listener;
        loss.first = !std::exchange(shared.listenerHeardOne, true);
        ender = shared.endingThread == std::this_thread::get_id() ? Ender::thisThread : Ender::anotherThread;
    }
    listener(loss);
    return ender;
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
// the listener begins. On the thread that ends the process, which would wait on itself, and with
// no listener to begin the end, Xlib exits as it would.
int ignoreIOError(Display* display)
{
    if (isWatched(display) || report(false) != Ender::anotherThread) {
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
    report(true);
}

} // namespace

void install()
{
    XSetIOErrorHandler(&ignoreIOError);
}

Watch watch(_XDisplay* display, std::atomic<bool>* lost)
{
    Watch made = 0;
    {
        auto& shared = reporting();
        const std::lock_guard lock(shared.mutex);
        made = ++shared.lastWatch;
        shared.watched[display] = made;
    }
    XSetIOErrorExitHandler(display, &brokenConnection, lost);
    return made;
}

void forget(_XDisplay* display, Watch watch)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    const auto entry = shared.watched.find(display);
    if (entry != shared.watched.end() && entry->second == watch) {
        shared.watched.erase(entry);
    }
}

void setListener(std::function<void(const Loss&)> listener, std::thread::id endingThread)
{
    auto& shared = reporting();
    const std::lock_guard lock(shared.mutex);
    shared.listener = std::move(listener);
    shared.endingThread = endingThread;
    shared.listenerHeardOne = false;
}

} // namespace platform::X11DisplayLoss
