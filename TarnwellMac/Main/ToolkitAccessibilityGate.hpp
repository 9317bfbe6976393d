#pragma once

#include "Platform/Runtime/Clock.hpp"

#include <future>
#include <optional>
#include <string>

class QGuiApplication;

namespace tarnwell {

// Keeps Qt's own AT-SPI bridge off an accessibility bus that does not answer.
//
// The bridge starts on the GUI thread the first time a widget asks whether accessibility is on, and
// waits there for each D-Bus question it asks: unless AT_SPI_BUS_ADDRESS names the bus, the session
// bus for the launcher (org.a11y.Bus) and, when one runs, the launcher for its status (is
// accessibility on, does a screen reader run); the bus it joins for its registration; and, once
// accessibility is on, the bus's registry. Each one left unanswered holds that thread libdbus's
// 25 s (a stopped bus, minutes), and a registration left unanswered ends with libdbus aborting the
// process as Qt drops the connection. Nothing in Qt bounds that, but the bridge opens its
// connection under the name "a11y" and takes whatever connection is already open under that name,
// and reads no status when told accessibility is on: so each of those questions is asked first, off
// the GUI thread and bounded, and where any did not answer a connection that goes nowhere takes the
// name and the bridge is told accessibility is on.
class ToolkitAccessibilityGate {
public:
    // Starts asking, on the blocking pool, the bridge's questions: the launcher's (unless
    // AT_SPI_BUS_ADDRESS names the bus), then those of the bus the bridge would join and of its
    // registry: the bus AT_SPI_BUS_ADDRESS names, else the one the root window's AT_SPI_BUS names,
    // else the one org.a11y.Bus.GetAddress gives, in the bridge's own order. Reads the root window
    // through `qt`'s display connection.
    explicit ToolkitAccessibilityGate(const QGuiApplication& qt);

    // Before the first widget: waits for those answers until AtspiBusProbe::answerLimit after the
    // start at most. When all answered, the bridge starts as usual. Otherwise (no bus; a launcher,
    // bus or registry that refused or did not answer in time) the bridge stays off the bus until
    // the next start, asks nothing it would wait for, and the log says why in one line.
    void admitBridge();

private:
    platform::Clock::TimePoint deadline_;
    // The environment names no bus: the bridge asks the session's launcher.
    bool asksLauncher_ = false;
    // None once the bus answered; else why it did not.
    std::future<std::optional<std::string>> refusal_;
};

} // namespace tarnwell
