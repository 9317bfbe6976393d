#pragma once

#include <chrono>
#include <optional>
#include <string>

// Whether the accessibility bus answers, asked before libatspi is initialised: libatspi ends the
// whole process when it cannot reach the bus.
namespace platform::AtspiBusProbe {

inline constexpr std::chrono::milliseconds answerLimit{2000};

// The session bus's address from the environment: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR; none when neither exists (no bus is ever started for us).
std::optional<std::string> sessionBusAddress();
// Whether the bus at `address` takes a connection and answers its registration (the bus's Hello),
// as the accessibility bus's steps below are asked; the reason in `whyNot` when it does not.
bool answers(const std::string& address, std::string& whyNot);
// The accessibility bus's address as org.a11y.Bus.GetAddress gives it, after checking that a
// connection to it opens; none, with the reason in `whyNot`, when anything fails or takes longer
// than answerLimit.
std::optional<std::string> accessibilityBusAddress(std::string& whyNot);
// Sets org.a11y.Status.IsEnabled, which tells toolkits to expose their applications; false when
// the session bus does not take it.
bool enableAccessibility();

} // namespace platform::AtspiBusProbe
