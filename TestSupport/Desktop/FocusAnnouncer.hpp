#pragma once

// A background program (focus_announcer.py) that announces an accessibility focus from a window it
// never shows, as a clipboard manager's server does while the user works in another application.

#include "TestSupport/Desktop/TextWindow.hpp"

#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

// The program once it runs and has announced its first focus (SIGUSR1 announces it again); none
// when it did not start.
inline std::unique_ptr<ChildProcess> focusAnnouncer(const DesktopSession& desktop)
{
    auto announcer = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", helperPath("focus_announcer.py")}, desktop.environment());
    return announcer->waitForLine("ready", helperLimit) ? std::move(announcer) : nullptr;
}

} // namespace desktop_test
