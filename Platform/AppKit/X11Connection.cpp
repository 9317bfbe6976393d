#include "Platform/AppKit/X11Connection.hpp"

#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "Platform/AppKit/X11Error.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <X11/Xatom.h>

#include <chrono>
#include <map>
#include <mutex>
#include <poll.h>

namespace platform {

namespace {

// Xlib has one error handler per process: ours records errors of trapped displays and logs the
// others, where Xlib's default would end the process. Its I/O-error handler is X11DisplayLoss's.
struct ErrorRouting {
    std::mutex mutex;
    std::map<Display*, std::vector<int*>> traps; // innermost last
};

ErrorRouting& errorRouting()
{
    static ErrorRouting routing;
    return routing;
}

int routeError(Display* display, XErrorEvent* event)
{
    {
        auto& routing = errorRouting();
        const std::lock_guard lock(routing.mutex);
        const auto trap = routing.traps.find(display);
        if (trap != routing.traps.end() && !trap->second.empty()) {
            int* firstError = trap->second.back();
            if (*firstError == 0) {
                *firstError = event->error_code;
            }
            return 0;
        }
    }
    static const Logger log("com.tarnwell.core", "x11");
    log.error("[X11] protocol error %d on request %d.%d", static_cast<int>(event->error_code),
              static_cast<int>(event->request_code), static_cast<int>(event->minor_code));
    return 0;
}

void prepareXlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&routeError);
        X11DisplayLoss::install();
    });
}

// How long a server time stamp may take.
constexpr auto serverTimeLimit = std::chrono::seconds(2);

} // namespace

X11Connection::X11Connection(const std::optional<std::string>& displayName)
{
    prepareXlib();
    display_ = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
    if (display_ == nullptr) {
        throw X11Error("cannot open the X display " + displayName.value_or("$DISPLAY"));
    }
    watch_ = X11DisplayLoss::watch(display_, &lost_);
}

X11Connection::~X11Connection()
{
    // Watched while it closes: the close's round trip may be what meets the loss. The address is
    // free from the close on, and may be another connection's by the time it is forgotten.
    XCloseDisplay(display_);
    X11DisplayLoss::forget(display_, watch_);
}

Atom X11Connection::atom(const std::string& name)
{
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) {
        return found->second;
    }
    const Atom interned = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, interned);
    return interned;
}

std::string X11Connection::atomName(Atom atom) const
{
    if (atom == None) {
        return {};
    }
    X11ErrorTrap trap(display_);
    char* name = XGetAtomName(display_, atom);
    if (name == nullptr) {
        return {};
    }
    std::string text(name);
    XFree(name);
    return text;
}

std::optional<X11Connection::Property> X11Connection::property(Window window, Atom name, bool remove)
{
    X11ErrorTrap trap(display_);
    Property result;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // A length in 32-bit units large enough for any property the server holds.
    const long wholeProperty = 0x1FFFFFFF;
    const int status =
        XGetWindowProperty(display_, window, name, 0, wholeProperty, remove ? True : False, AnyPropertyType,
                           &result.type, &result.format, &result.items, &remaining, &data);
    if (status != Success || trap.sync() != 0 || result.type == None) {
        if (data != nullptr) {
            XFree(data);
        }
        return std::nullopt;
    }
    const std::size_t itemSize = result.format == 32 ? sizeof(long) : static_cast<std::size_t>(result.format / 8);
    result.data.assign(data, data + result.items * itemSize);
    XFree(data);
    return result;
}

Time X11Connection::serverTime(Window window)
{
    const Atom stamp = atom("TARNWELL_TIMESTAMP");
    XChangeProperty(display_, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display_);
    const auto deadline = std::chrono::steady_clock::now() + serverTimeLimit;
    struct Wanted {
        Window window;
        Atom stamp;
    } wanted{window, stamp};
    const auto isStamp = [](Display*, XEvent* event, XPointer argument) -> Bool {
        const auto* want = reinterpret_cast<const Wanted*>(argument);
        return event->type == PropertyNotify && event->xproperty.window == want->window &&
               event->xproperty.atom == want->stamp;
    };
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
        // Other events stay queued for their reader.
        if (XCheckIfEvent(display_, &event, isStamp, reinterpret_cast<XPointer>(&wanted))) {
            return event.xproperty.time;
        }
        pollfd descriptor{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        poll(&descriptor, 1, 50);
    }
    return CurrentTime;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display)
{
    XSync(display_, False); // errors of earlier requests are not ours
    auto& routing = errorRouting();
    const std::lock_guard lock(routing.mutex);
    routing.traps[display_].push_back(&firstError_);
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(display_, False);
    auto& routing = errorRouting();
    const std::lock_guard lock(routing.mutex);
    auto& stack = routing.traps[display_];
    stack.pop_back();
    if (stack.empty()) {
        routing.traps.erase(display_);
    }
}

int X11ErrorTrap::sync()
{
    XSync(display_, False);
    const std::lock_guard lock(errorRouting().mutex);
    return firstError_;
}

} // namespace platform
