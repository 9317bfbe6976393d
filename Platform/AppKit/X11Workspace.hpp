#pragma once

#include "Platform/AppKit/LogindSleepWatcher.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11FocusedClient.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The frontmost application is the one the keyboard reaches: the window manager's client with the
// input focus, else the one the manager names in _NET_ACTIVE_WINDOW (which follows the focus only
// once the manager has seen it arrive) or, where there is no window manager or it is between two
// windows, the one with the input focus, or under the pointer while the focus follows it
// (PointerRoot). Activations are posted when _NET_ACTIVE_WINDOW changes; terminations when the last
// window of a process leaves the window manager's _NET_CLIENT_LIST; screens sleeping when the X
// screen saver starts; the machine going to sleep when logind announces a suspend.
class X11Workspace final : public Workspace {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11Workspace(const std::optional<std::string>& displayName = std::nullopt);

    std::optional<RunningApplication> frontmostApplication() override;
    NotificationCenter& notificationCenter() override { return center_; }

private:
    // Loop thread only.
    std::optional<RunningApplication> readFrontmost();
    // The focused application's window where it is one of the window manager's clients, else the
    // manager's active window, else the focused application's window; None when there is none.
    Window activeWindow();
    // The window manager's _NET_ACTIVE_WINDOW; None when there is no manager or no active window.
    Window namedActiveWindow();
    // The nearest window from `window` up to the root that has a WM_CLASS.
    Window applicationWindow(Window window);
    std::optional<RunningApplication> describe(Window window);
    pid_t processOf(Window window);
    std::string titleOf(Window window);
    void handle(const XEvent& event);
    std::vector<Window> clientList();
    // Re-reads the client list; with `announce`, posts the processes whose last window went.
    void refreshClients(bool announce);

    NotificationCenter center_;
    LogindSleepWatcher sleepWatcher_{[this] { center_.post(std::string(willSleepNotification)); }};
    X11Connection connection_;
    X11FocusedClient focusedClient_{connection_}; // loop thread only once the loop runs
    bool hasXRes_ = false;
    int screenSaverEventBase_ = -1;
    // The window manager's client windows and what they were when they appeared.
    std::map<Window, RunningApplication> clients_;
    X11EventLoop loop_;
};

} // namespace platform
