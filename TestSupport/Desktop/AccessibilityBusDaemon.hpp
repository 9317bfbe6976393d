#pragma once

// The desktop's own accessibility bus and its launcher, found through the session bus
// (accessibility_bus_daemon.py), for a test that stops one of them as a loaded machine or a debugger
// does.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <sys/types.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace desktop_test {

struct AccessibilityBusDaemon {
    std::string address;
    pid_t pid = -1;
    // The desktop's bus launcher (at-spi-bus-launcher), which started the bus and answers for it
    // on the session bus as org.a11y.Bus.
    pid_t launcherPid = -1;

    enum class ScreenReader {
        asTheLauncherSays,
        // Nothing asks toolkits to expose themselves, as where nobody switched accessibility on.
        off,
        on,
    };

    // The bus of `desktop`'s session, started with its launcher when none runs yet; the launcher is
    // first told whether a screen reader runs, unless asTheLauncherSays. None when either does not
    // answer.
    static std::optional<AccessibilityBusDaemon> find(const DesktopSession& desktop,
                                                      ScreenReader screenReader = ScreenReader::asTheLauncherSays)
    {
        std::vector<std::string> command{"/usr/bin/python3", helperPath("accessibility_bus_daemon.py")};
        if (screenReader != ScreenReader::asTheLauncherSays) {
            command.insert(command.end(), {"--screen-reader", screenReader == ScreenReader::on ? "on" : "off"});
        }
        ChildProcess helper(command, desktop.environment());
        const auto line = helper.waitForLine("bus ", helperLimit);
        if (!line) {
            return std::nullopt;
        }
        AccessibilityBusDaemon daemon;
        std::istringstream(line->substr(std::string_view("bus ").size())) >> daemon.address >> daemon.pid >>
            daemon.launcherPid;
        return daemon.pid > 0 && daemon.launcherPid > 0 ? std::optional(daemon) : std::nullopt;
    }
};

} // namespace desktop_test
