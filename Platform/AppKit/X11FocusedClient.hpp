#pragma once

#include "Platform/AppKit/X11Connection.hpp"

#include <optional>

namespace platform {

// Finds the application the keyboard reaches, and tells whether a window is that application's: a
// paste's fetch comes from there, while a clipboard manager reads from a window of its own. The
// focus is followed through the window manager's frame to the application's own window (the one
// with WM_STATE), also where it follows the pointer (PointerRoot), since the frame's client is the
// window manager.
// Windows are matched by the client that made them: as the X-Resource extension names it, else by
// the resource base every id a client makes carries (toolkits fetch through hidden windows, so
// the requestor is rarely the focused window itself). Used on the connection's one thread.
class X11FocusedClient {
public:
    explicit X11FocusedClient(X11Connection& connection);

    // Whether `window` was made by the client of the focused application's window; false while
    // nothing (or only the root) has the focus, and when either window is gone.
    bool belongsToFocusedApplication(Window window);

    // The focused application's own window: the one with WM_STATE (without a window manager, the
    // top-level window) at the input focus, or under the pointer while the focus follows it. None
    // while nothing has the focus, while the pointer is over no window, or when the window is gone.
    Window focusedApplicationWindow();

private:
    // The window with the input focus, the one under the pointer while the focus follows it;
    // None when there is none.
    Window focusedWindow();
    // The application's own window that `window` is in, is, or frames: `window` or its nearest
    // ancestor with WM_STATE, else the first such window inside its top-level window (a frame),
    // else that top-level window (no window manager). None when a window on the way is gone.
    Window applicationWindow(Window window);
    // The window with WM_STATE inside `window`, nearest first; None when there is none.
    Window stateInside(Window window);
    bool hasState(Window window);
    // The client that made `window`; none when the server says it is gone.
    std::optional<XID> clientOf(Window window);

    X11Connection& connection_;
    bool namesClients_ = false; // the server has the X-Resource extension
    XID resourceMask_ = 0;      // the bits of an id a client chooses; the rest is its base
};

} // namespace platform
