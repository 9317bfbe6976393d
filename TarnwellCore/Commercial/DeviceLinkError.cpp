/*
 * Builds the error that a failed link request throws and words it for the user. Each factory
 * passes a case and a developer text to the private constructor; only server then fills in the
 * code, status, limit and devices, which otherwise keep their defaults. userFacingMessage chooses
 * by case and hands refusals to the static message, which chooses by code and leaves the device
 * limit text to deviceLimitMessage.
 */
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"

namespace tarnwell {
namespace {

constexpr const char* kSomethingWentWrong = "Something went wrong. Please try again.";
constexpr const char* kCannotReachServer = "Couldn't reach the server. Check your connection and try again.";

// With limit 2 and devices labelled "Desk" and "Lab" the text runs "You've already linked the
// maximum of 2 devices. Currently linked: Desk, Lab." and ends with the advice to unlink one.
std::string deviceLimitMessage(std::optional<std::int64_t> limit, const std::vector<LinkedDeviceSummary>& devices)
{
    // Without a limit from the server the sentence names no number; the singular is used for
    // exactly 1.
    std::string text = !limit ? std::string("You've already linked the maximum number of devices.")
                              : "You've already linked the maximum of " + std::to_string(*limit) + " device" +
                                    (*limit == 1 ? "" : "s") + ".";
    // Devices with an absent or empty label are skipped, so this list can be shorter than the
    // limit, and its sentence is dropped when no label remains.
    std::string labels;
    for (const auto& device : devices) {
        if (device.label && !device.label->empty()) {
            labels += (labels.empty() ? "" : ", ") + *device.label;
        }
    }
    if (!labels.empty()) {
        text += " Currently linked: " + labels + ".";
    }
    return text + " Unlink one of them on the device that owns the account, then try again.";
}

} // namespace

DeviceLinkError::DeviceLinkError(Case kind, std::string description)
    : std::runtime_error(std::move(description)), kind_(kind)
{
}

DeviceLinkError DeviceLinkError::server(DeviceLinkErrorCode code, int statusCode, std::optional<std::int64_t> limit,
                                        std::vector<LinkedDeviceSummary> blockingDevices)
{
    const std::string_view raw = to_string(code);
    // The raw value of unknown is empty, so a placeholder stands in for it; a known code reads
    // like "device link refused: HTTP 409 self_link".
    DeviceLinkError error(Case::server, "device link refused: HTTP " + std::to_string(statusCode) + " " +
                                            (code == DeviceLinkErrorCode::unknown ? std::string("(unrecognized code)")
                                                                                  : std::string(raw)));
    error.code_ = code;
    error.statusCode_ = statusCode;
    error.limit_ = limit;
    error.blockingDevices_ = std::move(blockingDevices);
    return error;
}

// The underlying text is kept only inside what(); the user gets a fixed sentence about the
// connection instead.
DeviceLinkError DeviceLinkError::transport(std::string description)
{
    return DeviceLinkError(Case::transport, "device link transport error: " + description);
}

DeviceLinkError DeviceLinkError::invalidBaseURL(std::string baseURL)
{
    return DeviceLinkError(Case::invalidBaseURL, "device link: invalid base URL " + baseURL);
}

DeviceLinkError DeviceLinkError::invalidResponse()
{
    return DeviceLinkError(Case::invalidResponse, "device link: undecodable response");
}

std::string DeviceLinkError::userFacingMessage() const
{
    // There is no default label, so compilers that check enum switches can warn when a case is
    // added; the return after the switch covers values outside the enum.
    switch (kind_) {
    case Case::server:
        return message(code_, limit_, blockingDevices_);
    case Case::transport:
        return kCannotReachServer;
    case Case::invalidBaseURL:
        return kSomethingWentWrong;
    case Case::invalidResponse:
        return "The server sent something this app didn't understand. Please try again.";
    }
    return kSomethingWentWrong;
}

// Only deviceLimitReached uses limit and devices; for the other codes they are ignored.
std::string DeviceLinkError::message(DeviceLinkErrorCode code, std::optional<std::int64_t> limit,
                                     const std::vector<LinkedDeviceSummary>& devices)
{
    switch (code) {
    case DeviceLinkErrorCode::invalidCode:
        return "That code isn't valid. Check the letters and numbers, or ask your other device for a new code.";
    case DeviceLinkErrorCode::codeExpired:
        // The ten minutes are fixed wording, not worked out from a grant's expiresAt.
        return "That code has expired. Codes last about 10 minutes — generate a new one on your other device.";
    case DeviceLinkErrorCode::codeAlreadyUsed:
        return "That code has already been used. Generate a new one on your other device.";
    case DeviceLinkErrorCode::selfLink:
        return "That's this device's own code. Enter the code shown on the device that owns the account.";
    case DeviceLinkErrorCode::deviceLimitReached:
        return deviceLimitMessage(limit, devices);
    case DeviceLinkErrorCode::callerIsOwner:
        return "Other devices are linked to this one, so it can't also be linked to another account. Unlink them "
               "first.";
    case DeviceLinkErrorCode::ownerIsLinked:
        return "The device that made this code is itself linked to another account. Use a code from the device "
               "that owns the account.";
    case DeviceLinkErrorCode::unknownUser:
        return "This device isn't set up on the server yet. Reopen the app to finish setting it up, then try again.";
    case DeviceLinkErrorCode::rateLimited:
        return "Too many attempts. Wait a minute, then try again.";
    case DeviceLinkErrorCode::unknownLink:
        return "That device is no longer linked to your account.";
    case DeviceLinkErrorCode::badRequest:
    case DeviceLinkErrorCode::unknown:
        return kSomethingWentWrong;
    }
    return kSomethingWentWrong;
}

} // namespace tarnwell
