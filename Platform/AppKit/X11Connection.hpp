#pragma once

#include "Platform/AppKit/X11DisplayLoss.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One connection to the X server, used by one thread at a time. X protocol errors on it never end
// the process: they are logged, or caught by an X11ErrorTrap. Nor does the server's going away:
// the connection is lost from then on (see X11DisplayLoss).
class X11Connection {
public:
    // Opens `displayName`, or $DISPLAY when none; throws X11Error when there is no display.
    explicit X11Connection(const std::optional<std::string>& displayName = std::nullopt);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    // The X server went away: every call on the connection returns at once, with nothing.
    bool lost() const { return lost_.load(); }
    Window root() const { return DefaultRootWindow(display_); }
    // Interned once, then cached.
    Atom atom(const std::string& name);
    std::string atomName(Atom atom) const;

    // A property of `window` as raw items in Xlib's client layout; none when it is missing or the
    // window is gone.
    struct Property {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        std::vector<unsigned char> data;
    };
    std::optional<Property> property(Window window, Atom name, bool remove = false);
    // A server time stamp, taken from a property change on `window` (which must select
    // PropertyChangeMask); CurrentTime when the server does not answer.
    Time serverTime(Window window);

private:
    Display* display_ = nullptr;
    X11DisplayLoss::Watch watch_ = 0;
    std::atomic<bool> lost_{false};
    std::map<std::string, Atom> atoms_;
};

// While alive, protocol errors on the display are recorded here instead of being logged.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to handle every request so far; the first error code caught, 0 for none.
    int sync();

private:
    Display* display_;
    int firstError_ = 0;
};

} // namespace platform
