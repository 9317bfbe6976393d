#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Xlib's, declared here so that Qt code can name it without Xlib's macros.
struct _XDisplay;

// The X server going away under the running process (a logout that ends the display first, a
// crash). Xlib's own handling calls exit(1) on whichever thread meets the broken connection, so
// several X threads meeting it at once race each other and the static destructors. Installed, a
// broken connection never ends the process: Xlib marks it broken (every later call on it returns
// at once), a watched display's flag is set, and the listener hears of it.
namespace platform::X11DisplayLoss {

// Takes over Xlib's I/O-error handling for the whole process, replacing whatever handler is set
// (Qt's ends the process); later calls set it again. A display no one watches (one a library
// opens for itself) that breaks while a listener is set is reported too, and the thread that met
// it waits for the process's end there, which the listener must begin. On the thread that ends the
// process (see setListener), which would wait on itself, Xlib exits once the listener returns;
// with no listener set, at once.
void install();

// One watch of a display, for forget().
using Watch = std::uint64_t;
// Watches `display` until forget(): when its connection breaks, `lost` (when given) becomes true
// and the loss is reported. Watching a display again (a new connection given the address a closed
// one had) replaces the watch before. Call install() too.
Watch watch(_XDisplay* display, std::atomic<bool>* lost);
// Once `display` is closed: `watch` ends. A later watch of the same address, which replaced it,
// stays.
void forget(_XDisplay* display, Watch watch);

// A loss as the listener hears of it.
struct Loss {
    // The first loss this listener hears of.
    bool first = false;
    // The display is watched: the caller goes on over the lost connection once the listener
    // returns. Otherwise the thread waits there for the process's end, or, on the ending thread,
    // Xlib exits.
    bool callerGoesOn = false;
};
// Told of each loss, on the thread that met it, in the middle of an Xlib call. It must hand the
// news on to `endingThread`, the thread that ends the process (by default the caller), or end the
// process. Replaces the listener set before; empty: none.
void setListener(std::function<void(const Loss&)> listener, std::thread::id endingThread = std::this_thread::get_id());

} // namespace platform::X11DisplayLoss
