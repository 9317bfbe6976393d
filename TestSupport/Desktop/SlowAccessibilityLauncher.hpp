#pragma once

// A desktop's accessibility bus launcher (slow_accessibility_launcher.py) that answers for its status
// at once and gives its bus's address only after a delay, as one still busy at a login does, in
// front of a working accessibility bus and registry of its own.

#include "TestSupport/Desktop/ServingHelper.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace desktop_test {

class SlowAccessibilityLauncher {
public:
    // The launcher on `desktop`'s session bus once its bus runs, each GetAddress answered `delay`
    // after it came; none when it did not start or another launcher is there already.
    static std::unique_ptr<SlowAccessibilityLauncher> start(const DesktopSession& desktop, std::chrono::seconds delay)
    {
        auto helper = ServingHelper::start({"/usr/bin/python3", helperPath("slow_accessibility_launcher.py"), "--delay",
                                            std::to_string(delay.count())},
                                           desktop);
        if (!helper) {
            return nullptr;
        }
        return std::unique_ptr<SlowAccessibilityLauncher>(new SlowAccessibilityLauncher(std::move(*helper)));
    }

    // Its accessibility bus's D-Bus address.
    const std::string& address() const { return helper_.address; }

private:
    explicit SlowAccessibilityLauncher(ServingHelper helper) : helper_(std::move(helper)) {}

    ServingHelper helper_;
};

} // namespace desktop_test
