#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// An application with a window on the desktop.
struct RunningApplication {
    // The application's identity for profiles and deny lists: the class part of the window's
    // WM_CLASS ("firefox", "XTerm", "org.gnome.TextEditor"); none when the window has no class.
    std::optional<std::string> bundleIdentifier;
    // 0 when the window does not tell its process.
    pid_t processIdentifier = 0;
    // The window's title, else the instance part of WM_CLASS.
    std::string localizedName;
    // The top-level X window.
    unsigned long window = 0;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

} // namespace platform
