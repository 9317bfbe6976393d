#pragma once

// A helper program that serves at a D-Bus address and says "ready ADDRESS" once it does.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop_test {

struct ServingHelper {
    std::unique_ptr<ChildProcess> process;
    std::string address;

    // `command` run in `desktop`'s environment once it says it is ready; none when it does not
    // within helperLimit.
    static std::optional<ServingHelper> start(const std::vector<std::string>& command, const DesktopSession& desktop)
    {
        const std::string readyPrefix = "ready ";
        auto process = std::make_unique<ChildProcess>(command, desktop.environment());
        const auto ready = process->waitForLine(readyPrefix, helperLimit);
        if (!ready) {
            return std::nullopt;
        }
        return ServingHelper{std::move(process), ready->substr(readyPrefix.size())};
    }
};

} // namespace desktop_test
