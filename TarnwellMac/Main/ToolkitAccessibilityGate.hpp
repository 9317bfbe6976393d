#pragma once

#include "Platform/Runtime/Clock.hpp"

#include <future>
#include <optional>
#include <string>

class QGuiApplication;

namespace tarnwell {

// Keeps Qt's own AT-SPI bridge off an accessibility bus that does not answer.
//
// The bridge joins the bus on the GUI thread the first time a widget asks whether accessibility is
// on. A bus that takes the connection but never answers its registration holds that thread
// libdbus's 25 s (a stopped bus, minutes), and then libdbus aborts the process as Qt drops the
// unanswered connection. Nothing in Qt bounds that, but the bridge opens its connection under the
// name "a11y" and takes whatever connection is already open under that name: so the bus is asked
// first, off the GUI thread and bounded, and where it did not answer a connection that goes nowhere
// takes the name.
class ToolkitAccessibilityGate {
public:
    // Starts asking, on the blocking pool, whether the bus the bridge would join answers: the one
    // AT_SPI_BUS_ADDRESS names, else the one the root window's AT_SPI_BUS names, else the one
    // org.a11y.Bus.GetAddress gives, in the bridge's own order. Reads the root window through
    // `qt`'s display connection.
    explicit ToolkitAccessibilityGate(const QGuiApplication& qt);

    // Before the first widget: waits for that answer until AtspiBusProbe::answerLimit after the
    // start at most. When the bus answered, the bridge joins it as usual. Otherwise (no bus, a bus
    // that refused or did not answer in time) the bridge stays off the bus until the next start,
    // and the log says why in one line; where the launcher was asked, the bridge asks it nothing
    // it would wait for.
    void admitBridge();

private:
    platform::Clock::TimePoint deadline_;
    // No bus was named: the bus is the one the desktop's launcher gives, which Qt asks too.
    bool askedLauncher_ = false;
    // None once the bus answered; else why it did not.
    std::future<std::optional<std::string>> refusal_;
};

} // namespace tarnwell
