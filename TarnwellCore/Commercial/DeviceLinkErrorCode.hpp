#pragma once

#include <string_view>

namespace tarnwell {

// Why the service refused a link request; the raw values are the wire's "error" strings.
enum class DeviceLinkErrorCode {
    invalidCode,
    codeExpired,
    codeAlreadyUsed,
    selfLink,
    deviceLimitReached,
    callerIsOwner,
    ownerIsLinked,
    unknownUser,
    rateLimited,
    unknownLink,
    badRequest,
    unknown, // none sent, or one this client does not know
};

// The raw value; the empty string for `unknown`.
std::string_view to_string(DeviceLinkErrorCode code);
// `unknown` for anything but one of the raw values.
DeviceLinkErrorCode deviceLinkErrorCodeFromServer(std::string_view serverCode);

} // namespace tarnwell
