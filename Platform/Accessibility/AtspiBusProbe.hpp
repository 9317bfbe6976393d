#pragma once

#include <chrono>
#include <optional>
#include <string>

// Whether the accessibility bus answers, asked before libatspi is initialised: libatspi ends the
// whole process when it cannot reach the bus, and waits libdbus's 25 s at each call a bus leaves
// unanswered. Blocking: called off the GUI thread only.
namespace platform::AtspiBusProbe {

// The most one connection (opening and registering) or one call of the probe may take.
inline constexpr std::chrono::milliseconds answerLimit{2000};

// The session bus's address from the environment: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR; none when neither exists (no bus is ever started for us).
std::optional<std::string> sessionBusAddress();
// Whether the bus at `address` takes a connection and answers its registration (the bus's Hello),
// as the accessibility bus's steps below are asked; the reason in `whyNot` when it does not.
bool answers(const std::string& address, std::string& whyNot);
// The accessibility bus's address as org.a11y.Bus.GetAddress gives it, after checking that a
// connection to it opens and that its registry (which libatspi registers its listeners with)
// answers; none, with the reason in `whyNot`, when anything fails or a step takes longer than
// answerLimit.
std::optional<std::string> accessibilityBusAddress(std::string& whyNot);
// Sets org.a11y.Status.IsEnabled, which tells toolkits to expose their applications; false when
// the session bus does not take it within the limits above.
bool enableAccessibility();

} // namespace platform::AtspiBusProbe
