#pragma once

#include "Platform/AppKit/Workspace.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"

#include <optional>
#include <string>

namespace platform {

// The frontmost application from the window manager's _NET_ACTIVE_WINDOW, or from the input focus
// where there is no window manager or it is between two windows. Activations are posted when
// _NET_ACTIVE_WINDOW changes.
class X11Workspace final : public Workspace {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11Workspace(const std::optional<std::string>& displayName = std::nullopt);

    std::optional<RunningApplication> frontmostApplication() override;
    NotificationCenter& notificationCenter() override { return center_; }

private:
    // Loop thread only.
    std::optional<RunningApplication> readFrontmost();
    Window activeWindow();
    // The nearest window from `window` up to the root that has a WM_CLASS.
    Window applicationWindow(Window window);
    std::optional<RunningApplication> describe(Window window);
    pid_t processOf(Window window);
    std::string titleOf(Window window);
    void handle(const XEvent& event);

    NotificationCenter center_;
    X11Connection connection_;
    bool hasXRes_ = false;
    X11EventLoop loop_;
};

} // namespace platform
