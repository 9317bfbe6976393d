#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/AppKit/KeyboardState.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Hotkey/HotkeyGrabber.hpp"
#include "Platform/Runtime/Clock.hpp"

#include <memory>

namespace tarnwell {

// The desktop's real backends (X11 and the accessibility bus) behind their interfaces. Made apart
// from the Qt front end because the X11 headers define macros Qt's headers refuse.
struct DesktopBackends {
    std::unique_ptr<platform::HotkeyGrabber> hotkeyGrabber;
    std::unique_ptr<platform::KeyEventMonitor> keyMonitor;
    std::unique_ptr<platform::Workspace> workspace;
    std::unique_ptr<platform::Pasteboard> pasteboard;       // CLIPBOARD
    std::unique_ptr<platform::Pasteboard> primarySelection; // PRIMARY, for terminals that paste it
    std::unique_ptr<platform::KeyEventPoster> keyPoster;
    std::unique_ptr<platform::KeyboardState> keyboard;
    std::unique_ptr<platform::Accessibility> accessibility;

    // Opens each on the session's display, the clipboards' time limits on `clock`, which must
    // outlive them. Throws the backend's error when the display cannot be opened.
    static DesktopBackends open(const platform::Clock& clock);
};

} // namespace tarnwell
