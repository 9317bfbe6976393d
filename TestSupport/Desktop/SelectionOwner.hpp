#pragma once

// Another client owning one selection, for the desktop tests.

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>

namespace desktop_test {

// Another client owning one selection on a connection of its own, handing each request for it to
// `handle`, and each change of a property it watches to `watch`, on its own thread.
class SelectionOwner {
public:
    using Handler = std::function<void(Display*, const XSelectionRequestEvent&)>;
    using Watcher = std::function<void(Display*, const XPropertyEvent&)>;

    SelectionOwner(const std::string& display, const char* selection, Handler handle, Watcher watch = {})
        : display_(XOpenDisplay(display.c_str())), handle_(std::move(handle)), watch_(std::move(watch))
    {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, selection, False), window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SelectionOwner()
    {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Tells the requestor its answer is in `property` (None: refused).
    static void reply(Display* display, const XSelectionRequestEvent& request, Atom property)
    {
        XSelectionEvent reply{.type = SelectionNotify,
                              .serial = 0,
                              .send_event = True,
                              .display = display,
                              .requestor = request.requestor,
                              .selection = request.selection,
                              .target = request.target,
                              .property = property,
                              .time = request.time};
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd descriptor{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
            poll(&descriptor, 1, 20);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) {
                    handle_(display_, event.xselectionrequest);
                } else if (event.type == PropertyNotify && watch_) {
                    watch_(display_, event.xproperty);
                }
            }
        }
    }

    Display* display_;
    Window window_ = None;
    Handler handle_;
    Watcher watch_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

} // namespace desktop_test
