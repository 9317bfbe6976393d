#pragma once

// An accessibility bus (silent_accessibility_bus.py) that never answers a client's registration, as
// the bus the desktop starts at login can leave a client waiting; told to, it hangs up on its
// clients, as a bus that restarts does.

#include "TestSupport/Desktop/ServingHelper.hpp"

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace desktop_test {

class SilentAccessibilityBus {
public:
    // What it also stands for on `desktop`'s session bus, as org.a11y.Bus.
    enum class Launcher {
        none,
        // The desktop's bus launcher, whose GetAddress names this bus.
        namingThisBus,
        // A launcher that hangs: no call there is answered, and each is said ("asked ...").
        mute,
    };

    // The bus once it listens in `desktop`'s runtime folder; none when it did not start, or when
    // `launcher` asks for one and another launcher is there already.
    static std::unique_ptr<SilentAccessibilityBus> start(const DesktopSession& desktop,
                                                         Launcher launcher = Launcher::none)
    {
        std::vector<std::string> command{"/usr/bin/python3", helperPath("silent_accessibility_bus.py")};
        if (launcher == Launcher::namingThisBus) {
            command.push_back("--launcher");
        }
        if (launcher == Launcher::mute) {
            command.push_back("--mute-launcher");
        }
        auto helper = ServingHelper::start(command, desktop);
        if (!helper) {
            return nullptr;
        }
        return std::unique_ptr<SilentAccessibilityBus>(new SilentAccessibilityBus(std::move(*helper)));
    }

    // Its D-Bus address, as AT_SPI_BUS_ADDRESS takes it.
    const std::string& address() const { return helper_.address; }
    // Whether a client asks to register within helperLimit; each request is awaited once.
    bool awaitRegistration() { return helper_.process->waitForLine("registering", helperLimit).has_value(); }
    // What it has said and not yet been read for: "registering" and "asked ..." lines.
    std::string said() const { return helper_.process->unread(); }
    // Ends every client's connection; a registration still waiting fails at once.
    void hangUp() const { helper_.process->signal(SIGUSR1); }

private:
    explicit SilentAccessibilityBus(ServingHelper helper) : helper_(std::move(helper)) {}

    ServingHelper helper_;
};

} // namespace desktop_test
