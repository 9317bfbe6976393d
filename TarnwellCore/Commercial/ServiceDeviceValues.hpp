#pragma once

#include <string_view>

// How this client names itself to the service. The service and the user's other devices know a
// desktop client only by these exact values, so they are protocol constants rather than a
// description of the system the application runs on; they never appear on screen.
namespace tarnwell::ServiceDeviceValues {

// "platform" of the identity registration, the link redemption and the push registration.
inline constexpr std::string_view platformName = "macos";
// The label a link redemption gives this device in the account's device list.
inline constexpr std::string_view deviceLabel = "Mac";
// Prefix of the usage device id while the device identity is not in use (the install id follows).
inline constexpr std::string_view usageDeviceIdPrefix = "mac-";

} // namespace tarnwell::ServiceDeviceValues
