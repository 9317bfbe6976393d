#pragma once

// The screen reader stand-in (panel_accessibility.py) that follows the dictation panel of one
// application through the accessibility bus and reports what it shows.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <sys/types.h>

#include <string>

namespace desktop_test {

// The reader of the panel of the application `pid`, waiting for a panel titled `title`.
inline ChildProcess panelReader(const DesktopSession& desktop, pid_t pid, const std::string& title)
{
    return ChildProcess({"/usr/bin/python3", helperPath("panel_accessibility.py"), "--pid", std::to_string(pid),
                         "--title", title},
                        desktop.environment());
}

} // namespace desktop_test

// Starts the panel's reader into `variable`; fails the test when it never starts, and skips it, saying
// why, where the accessibility bindings are missing.
#define TARNWELL_START_PANEL_READER(variable, desktop, pid, title)                                                     \
    auto variable = desktop_test::panelReader(*desktop, pid, title);                                                   \
    if (const auto variable##Ready = variable.readLine(desktop_test::helperLimit); !variable##Ready) {                 \
        FAIL() << "the accessibility reader did not start";                                                            \
    } else if (variable##Ready->starts_with("unavailable:")) {                                                         \
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *variable##Ready;   \
    }
