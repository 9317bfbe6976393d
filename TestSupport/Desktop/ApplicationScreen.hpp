#pragma once

// The application's windows on a test's private display, seen and clicked through a connection of
// the test's own.

#include "TestSupport/Desktop/DesktopSession.hpp"
// After gtest, which the desktop session brings: Xlib's macros would break its headers.
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11Error.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace desktop_test {

// An ASan build of the whole application takes a while to start on a busy machine.
inline constexpr auto appStartLimit = std::chrono::seconds(60);

struct AppWindow {
    ::Window id;
    std::string title;
    int x, y, width, height;
    bool overrideRedirect;
};

// A connection of the test's own to the display, to look at and click the application's windows.
class Screen {
public:
    // Windows come and go while they are looked at: an error about one that just went does not end
    // the test program. The connection handles it as the application's own do, through the
    // process's one error handler, which the backends under test rely on to trap their errors.
    explicit Screen(const std::string& display)
    {
        try {
            connection_ = std::make_unique<platform::X11Connection>(display);
            display_ = connection_->display();
        } catch (const platform::X11Error&) {
            // isOpen() tells.
        }
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // Every viewable window, at any depth, whose WM_CLASS names the application.
    std::vector<AppWindow> applicationWindows()
    {
        std::vector<AppWindow> found;
        // A window that goes during the walk is simply not found.
        const platform::X11ErrorTrap windowsThatWent(display_);
        collect(DefaultRootWindow(display_), found);
        return found;
    }

    // The first application window for which `accept` holds, waiting for the display to change
    // until `limit` passes.
    std::optional<AppWindow>
    waitFor(const std::function<bool(const AppWindow&)>& accept,
            std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit))
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            for (const AppWindow& window : applicationWindows()) {
                if (accept(window)) {
                    return window;
                }
            }
            // Titles change without a structure event: look again at least every 100 ms.
            desktop_test::awaitDisplayEvents(display_, std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    // Whether no application window for which `accept` holds is left, waiting up to `limit`.
    bool waitForNone(const std::function<bool(const AppWindow&)>& accept, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto windows = applicationWindows();
            if (std::none_of(windows.begin(), windows.end(), accept)) {
                return true;
            }
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Asks `window` to close, as its title bar's close button does.
    void close(const AppWindow& window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.id;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window.id, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Minimises `window`, as its title bar's button does (the window manager unmaps it).
    void minimize(const AppWindow& window)
    {
        XIconifyWindow(display_, window.id, DefaultScreen(display_));
        XFlush(display_);
    }

    // Presses Escape, which closes an open menu.
    void escape()
    {
        key("Escape", true);
        key("Escape", false);
    }

    // Whether `window` is a dialog kept above `owner` (as a window-modal sheet is).
    bool transientFor(const AppWindow& window, const AppWindow& owner)
    {
        ::Window target = None;
        return XGetTransientForHint(display_, window.id, &target) != 0 && isAncestorOrSelf(target, owner.id);
    }

    // Presses `keys` in order, then lets them go in reverse: {"Control_L", "q"} is Ctrl+Q.
    void chord(std::initializer_list<const char*> keys)
    {
        for (const char* name : keys) {
            key(name, true);
        }
        for (auto name = std::rbegin(keys); name != std::rend(keys); ++name) {
            key(*name, false);
        }
    }

    // Whether `window` is the window manager's active window within `limit`.
    bool waitForActive(const AppWindow& window, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (activeWindow() == window.id) {
                return true;
            }
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Whether the window manager's active window has the X class `windowClass` within `limit`.
    bool waitForActiveClass(const std::string& windowClass, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (activeClass() == windowClass) {
                return true;
            }
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool selectionOwned(const char* selection)
    {
        return XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != None;
    }

    // Presses (or releases) the key of an X key name ("Super_L", "period").
    void key(const char* name, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)), down ? True : False,
                          CurrentTime);
        XSync(display_, False);
    }

    // Clicks `button` in the middle of `window`.
    void click(const AppWindow& window, unsigned button)
    {
        clickAt(window.x + window.width / 2, window.y + window.height / 2, button);
    }

    // Clicks `button` at the screen point (x, y).
    void clickAt(int x, int y, unsigned button = Button1)
    {
        pressAt(x, y, button);
        release(button);
    }

    // Moves the pointer to the screen point (x, y) and presses `button` there, holding it.
    void pressAt(int x, int y, unsigned button = Button1)
    {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XFlush(display_);
    }

    // Lets go of `button` wherever the pointer is.
    void release(unsigned button = Button1)
    {
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XFlush(display_);
    }

private:
    // The window manager reparents the main window into its frame: the hint may name either.
    bool isAncestorOrSelf(::Window candidate, ::Window window)
    {
        while (window != None) {
            if (window == candidate) {
                return true;
            }
            ::Window root = None;
            ::Window parent = None;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
                return false;
            }
            if (children != nullptr) {
                XFree(children);
            }
            window = parent == root ? None : parent;
        }
        return false;
    }

    ::Window activeWindow()
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &type, &format, &items, &remaining, &data);
        const ::Window active = (data != nullptr && items == 1) ? *reinterpret_cast<::Window*>(data) : None;
        if (data != nullptr) {
            XFree(data);
        }
        return active;
    }

    std::optional<std::string> activeClass()
    {
        const ::Window active = activeWindow();
        XClassHint hint{};
        if (active == None || XGetClassHint(display_, active, &hint) == 0) {
            return std::nullopt;
        }
        std::optional<std::string> found = hint.res_class != nullptr ? std::optional(hint.res_class) : std::nullopt;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return found;
    }

    void collect(::Window window, std::vector<AppWindow>& found)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable &&
            isApplication(window)) {
            int x = 0;
            int y = 0;
            ::Window child = None;
            XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
            found.push_back(
                {window, title(window), x, y, attributes.width, attributes.height, attributes.override_redirect != 0});
        }
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            collect(children[i], found);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }

    bool isApplication(::Window window)
    {
        XClassHint hint{};
        if (XGetClassHint(display_, window, &hint) == 0) {
            return false;
        }
        const bool ours = (hint.res_name != nullptr && std::string(hint.res_name) == "tarnwell");
        XFree(hint.res_name);
        XFree(hint.res_class);
        return ours;
    }

    std::string title(::Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &items, &remaining, &data);
        std::string text = data != nullptr ? std::string(reinterpret_cast<char*>(data), items) : "";
        if (data != nullptr) {
            XFree(data);
        }
        return text;
    }

    std::unique_ptr<platform::X11Connection> connection_;
    Display* display_ = nullptr;
};

inline bool titled(const AppWindow& window, const std::string& title)
{
    return window.title == title && !window.overrideRedirect;
}

// The dictation panel as a press opens it: 300 points wide, its bottom edge 100 points above the
// bottom of the test screen (800 high). It keeps its top edge as its content grows.
inline bool isListeningPanel(const AppWindow& window)
{
    return window.width == 300 && window.y + window.height == 700;
}

} // namespace desktop_test
