#pragma once

#include "TarnwellCore/Commercial/LinkedDeviceSummary.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The linked-devices section's texts that depend on the link status.
namespace tarnwell::DeviceLinkText {

inline constexpr std::string_view unnamedOwner = "your other device";
inline constexpr std::string_view unnamedDevice = "Unnamed device";

// "Linked to <owner>.", "your other device" standing in for an owner without a name.
std::string linkedTo(const std::optional<std::string>& owner);
// "<n> device linked to this account." with "devices" for any n but 1.
std::string countLine(std::size_t devices);
// "<n> of <limit> devices linked. Unlink one to link another." ("device" for a limit of 1) once
// the list has reached the limit; none below it or without a limit.
std::optional<std::string> limitWarning(std::size_t devices, std::optional<std::int64_t> limit);

// The device's label, or "Unnamed device" when it has none or an empty one.
std::string deviceName(const LinkedDeviceSummary& device);
// "iphone" for "ios", "laptopcomputer" for "macos", "questionmark.circle" for anything else.
std::string_view platformIcon(const std::optional<std::string>& platform);
// "Auto-linked" for "beacon", "Linked by code" for any other value; none without one.
std::optional<std::string> linkedVia(const LinkedDeviceSummary& device);
// When the device was last seen (else when it was linked), relative to `now` in abbreviated units
// and worded in `locale` ("" for the process's). The date is read as an ISO 8601 internet
// date-time with, then without, fractional seconds. None without a date, or when the date that
// counts cannot be read: an unreadable last-seen date does not fall back to the linking date.
std::optional<std::string> lastSeen(const LinkedDeviceSummary& device, std::chrono::system_clock::time_point now,
                                    std::string_view locale = {});

} // namespace tarnwell::DeviceLinkText
