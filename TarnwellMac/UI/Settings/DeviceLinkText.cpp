/*
 * Turns link status values into display texts without keeping any state. Where there is nothing to
 * say, a function returns no value rather than an empty string, so the caller can hide the line.
 */
#include "TarnwellMac/UI/Settings/DeviceLinkText.hpp"

#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/RelativeDate.hpp"

namespace tarnwell::DeviceLinkText {

namespace {

// The leading space belongs to the word, so callers append it straight to a number; 0 takes the
// plural.
std::string devicesWord(std::int64_t count)
{
    return count == 1 ? " device" : " devices";
}

} // namespace

std::string linkedTo(const std::optional<std::string>& owner)
{
    return "Linked to " + owner.value_or(std::string(unnamedOwner)) + ".";
}

std::string countLine(std::size_t devices)
{
    return std::to_string(devices) + devicesWord(static_cast<std::int64_t>(devices)) + " linked to this account.";
}

std::optional<std::string> limitWarning(std::size_t devices, std::optional<std::int64_t> limit)
{
    // With a limit of 3, two devices give nothing and three give "3 of 3 devices linked."; a list
    // already over the limit, say five, still warns with "5 of 3".
    if (!limit || static_cast<std::int64_t>(devices) < *limit) {
        return std::nullopt;
    }
    return std::to_string(devices) + " of " + std::to_string(*limit) + devicesWord(*limit) +
           " linked. Unlink one to link another.";
}

std::string deviceName(const LinkedDeviceSummary& device)
{
    return device.label && !device.label->empty() ? *device.label : std::string(unnamedDevice);
}

std::string_view platformIcon(const std::optional<std::string>& platform)
{
    // An absent platform equals neither string and so ends at the question mark. The match is
    // exact, case included.
    if (platform == "ios") {
        return "iphone";
    }
    if (platform == "macos") {
        return "laptopcomputer";
    }
    return "questionmark.circle";
}

std::optional<std::string> linkedVia(const LinkedDeviceSummary& device)
{
    if (!device.linkedVia) {
        return std::nullopt;
    }
    return *device.linkedVia == "beacon" ? "Auto-linked" : "Linked by code";
}

std::optional<std::string> lastSeen(const LinkedDeviceSummary& device, std::chrono::system_clock::time_point now,
                                    std::string_view locale)
{
    // Chosen by presence alone, before any parsing.
    const std::optional<std::string>& raw = device.lastSeenAt ? device.lastSeenAt : device.createdAt;
    if (!raw) {
        return std::nullopt;
    }
    const auto date = platform::Dates::parseISO8601(*raw);
    if (!date) {
        return std::nullopt;
    }
    return platform::RelativeDate::abbreviated(*date, now, locale);
}

} // namespace tarnwell::DeviceLinkText
