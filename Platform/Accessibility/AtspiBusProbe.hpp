#pragma once

#include "Platform/Accessibility/BusRefusal.hpp"

#include <chrono>
#include <optional>
#include <string>

// Whether the accessibility bus answers, asked before libatspi is initialised and before Qt's own
// bridge joins it: libatspi ends the whole process when it cannot reach the bus, and libatspi and
// Qt's bridge wait libdbus's 25 s at each call a bus, its launcher or its registry leaves
// unanswered. Blocking: called off the GUI thread only.
namespace platform::AtspiBusProbe {

// The most one connection (opening and registering) or one call of the probe may take.
inline constexpr std::chrono::milliseconds answerLimit{2000};

// The session bus's address from the environment: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR; none when neither exists (no bus is ever started for us).
std::optional<std::string> sessionBusAddress();
// Whether the session's bus launcher answers for its org.a11y.Status (whether accessibility is on,
// whether a screen reader runs), as toolkits read it before they join the bus; true as well when
// no launcher runs (org.a11y.Bus has no owner) or there is no session bus, where nothing is there
// to wait on. False, with the reason in `whyNot`, when the session bus or the launcher fails or
// does not answer within answerLimit.
bool launcherAnswers(BusRefusal& whyNot);
// Whether the bus at `address` takes a connection and answers its registration (the bus's Hello),
// and its registry (which libatspi and Qt's bridge register with) answers there; the reason in
// `whyNot` when any of them fails or takes longer than answerLimit.
bool answers(const std::string& address, BusRefusal& whyNot);
// The accessibility bus's address as org.a11y.Bus.GetAddress gives it, after checking that it
// answers as answers() does; none, with the reason in `whyNot`, when anything fails or a step
// takes longer than answerLimit.
std::optional<std::string> accessibilityBusAddress(BusRefusal& whyNot);
// Sets org.a11y.Status.IsEnabled, which tells toolkits to expose their applications; false when
// the session bus does not take it within the limits above.
bool enableAccessibility();

} // namespace platform::AtspiBusProbe
