#pragma once

#include <atomic>
#include <functional>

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
// it waits for the process's end there, which the listener must begin; with none set, Xlib exits.
void install();
// Watches `display` until forget(): when its connection breaks, `lost` (when given) becomes true
// and the loss is reported. Call install() too.
void watch(_XDisplay* display, std::atomic<bool>* lost);
// Once `display` is closed: no longer watched.
void forget(_XDisplay* display);
// Told of each loss met on a watched display, on the thread that met it, in the middle of an Xlib
// call; `first` holds for the process's first loss alone. It must hand the news on, or end the
// process: when it returns, the caller goes on over the lost connection. Replaces the listener
// set before; empty: none.
void setListener(std::function<void(bool first)> listener);

} // namespace platform::X11DisplayLoss
