#pragma once

#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/X11Connection.hpp"

#include <X11/Xutil.h>

#include <string>

namespace desktop_test {

// Where the keys go on a display without a window manager, set by hand through a connection of the
// test's own: the input focus, and the window the pointer is over.
class KeyboardTarget {
public:
    explicit KeyboardTarget(const std::string& display) : connection_(display) {}

    // The mapped top-level window of class `windowClass`, once there is one within a bound; None
    // when none came.
    Window topLevel(const std::string& windowClass)
    {
        const auto deadline = Clock::now() + startLimit;
        while (Clock::now() < deadline) {
            if (const Window found = mappedTopLevel(windowClass); found != None) {
                return found;
            }
            pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return None;
    }

    // Gives the input focus to `focus` (PointerRoot: it follows the pointer) and moves the pointer
    // over the middle of `under`, or over the bottom right corner of the screen when None.
    void aim(Window focus, Window under)
    {
        Display* display = connection_.display();
        int x = DisplayWidth(display, DefaultScreen(display)) - 1;
        int y = DisplayHeight(display, DefaultScreen(display)) - 1;
        if (under != None) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, under, &attributes);
            x = attributes.x + attributes.width / 2;
            y = attributes.y + attributes.height / 2;
        }
        XWarpPointer(display, None, connection_.root(), 0, 0, 0, 0, x, y);
        XSetInputFocus(display, focus, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }

private:
    Window mappedTopLevel(const std::string& windowClass)
    {
        Display* display = connection_.display();
        const platform::X11ErrorTrap windowsThatWent(display);
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display, connection_.root(), &root, &parent, &children, &count);
        Window found = None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes attributes{};
            XClassHint hint{};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
                XGetClassHint(display, children[i], &hint) != 0) {
                found = hint.res_class != nullptr && windowClass == hint.res_class ? children[i] : None;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    platform::X11Connection connection_;
};

} // namespace desktop_test
