#pragma once

// Stops a program of the build right before a library of its opens an X display connection, so
// that a test can end or freeze the X server between the program's own check of the display and
// that library's connection: the library `xConnectionStopLibrary`, preloaded into the program,
// makes the process stop itself (SIGSTOP) in XOpenDisplay, before the connection is made (or once
// it is made), when the caller's file name holds a given text.

#include "TestSupport/Preload.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace testsupport::XConnectionStop {

// The environment entry naming the text the calling library's file name holds.
inline constexpr const char* beforeConnectionFrom = "TARNWELL_STOP_BEFORE_X_CONNECTION_FROM";
// Set (to anything): the stop comes once the connection is made, before the caller uses it.
inline constexpr const char* onceConnected = "TARNWELL_STOP_ONCE_X_CONNECTED";
// The application's own program, whose path ends so.
inline constexpr const char* theProgram = "/tarnwell";
// Qt's X11 platform plugin, which connects as QApplication is made.
inline constexpr const char* qtPlatformPlugin = "libQt6XcbQpa";

// Built beside the test programs that preload it.
inline constexpr std::string_view xConnectionStopLibrary = "libtarnwell_x_connection_stop.so";

// The entries that make a program stop before `caller` opens an X connection, or once it has opened
// it (`connected`).
inline std::vector<std::string> environment(const std::string& caller, bool connected = false)
{
    std::vector<std::string> entries{Preload::environmentEntry(xConnectionStopLibrary),
                                     std::string(beforeConnectionFrom) + "=" + caller};
    if (connected) {
        entries.push_back(std::string(onceConnected) + "=1");
    }
    return entries;
}

} // namespace testsupport::XConnectionStop
