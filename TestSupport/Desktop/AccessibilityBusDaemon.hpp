#pragma once

// The desktop's own accessibility bus, found through the session bus (accessibility_bus_daemon.py),
// for a test that stops it as a loaded machine or a debugger does.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <sys/types.h>

#include <optional>
#include <sstream>
#include <string>

namespace desktop_test {

struct AccessibilityBusDaemon {
    std::string address;
    pid_t pid = -1;

    // The bus of `desktop`'s session, started when none runs yet; none when it does not answer.
    static std::optional<AccessibilityBusDaemon> find(const DesktopSession& desktop)
    {
        ChildProcess helper({"/usr/bin/python3", helperPath("accessibility_bus_daemon.py")}, desktop.environment());
        const auto line = helper.waitForLine("bus ", helperLimit);
        if (!line) {
            return std::nullopt;
        }
        AccessibilityBusDaemon daemon;
        std::istringstream(line->substr(std::string_view("bus ").size())) >> daemon.address >> daemon.pid;
        return daemon.pid > 0 ? std::optional(daemon) : std::nullopt;
    }
};

} // namespace desktop_test
