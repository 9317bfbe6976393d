#pragma once

// The GTK text window (text_window.py) that desktop tests paste into, type into and read back.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

// The text window started with `options` once it reported itself ready; none when it did not.
// `extra`: more environment entries, over the desktop's.
inline std::unique_ptr<ChildProcess> textWindow(const DesktopSession& desktop, std::vector<std::string> options,
                                                const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {"/usr/bin/python3", helperPath("text_window.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> environment = extra;
    environment.insert(environment.end(), desktop.environment().begin(), desktop.environment().end());
    auto window = std::make_unique<ChildProcess>(argv, environment);
    return window->waitForLine("ready", helperLimit) ? std::move(window) : nullptr;
}

} // namespace desktop_test

// Starts the text window with the given options into `variable`, or skips the test with the reason.
#define TARNWELL_START_TEXT_WINDOW(variable, desktop, ...)                                                             \
    auto variable = desktop_test::textWindow(*desktop, __VA_ARGS__);                                                   \
    if (!variable) {                                                                                                   \
        GTEST_SKIP() << "the GTK test window did not start (scripts/setup installs python3-gi and "                    \
                        "gir1.2-gtk-3.0)";                                                                             \
    }
