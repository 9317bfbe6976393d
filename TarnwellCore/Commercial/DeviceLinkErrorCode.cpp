/*
 * Translates between refusal codes and the wire's strings with one table, searched in both
 * directions, so a row changed there changes both mappings together. unknown has no row because it
 * is what a failed search for a server string returns.
 */
#include "TarnwellCore/Commercial/DeviceLinkErrorCode.hpp"

#include <array>
#include <utility>

namespace tarnwell {
namespace {

// The count is written out and must grow with the rows. Raised without a new row, it would leave a
// value-initialised entry whose code is invalidCode.
constexpr std::array<std::pair<DeviceLinkErrorCode, std::string_view>, 11> kRawValues{{
    {DeviceLinkErrorCode::invalidCode, "invalid_code"},
    {DeviceLinkErrorCode::codeExpired, "code_expired"},
    {DeviceLinkErrorCode::codeAlreadyUsed, "code_already_used"},
    {DeviceLinkErrorCode::selfLink, "self_link"},
    {DeviceLinkErrorCode::deviceLimitReached, "device_limit_reached"},
    {DeviceLinkErrorCode::callerIsOwner, "caller_is_owner"},
    {DeviceLinkErrorCode::ownerIsLinked, "owner_is_linked"},
    {DeviceLinkErrorCode::unknownUser, "unknown_user"},
    {DeviceLinkErrorCode::rateLimited, "rate_limited"},
    {DeviceLinkErrorCode::unknownLink, "unknown_link"},
    {DeviceLinkErrorCode::badRequest, "bad_request"},
}};

} // namespace

std::string_view to_string(DeviceLinkErrorCode code)
{
    for (const auto& [known, raw] : kRawValues) {
        if (known == code) {
            return raw;
        }
    }
    return "";
}

DeviceLinkErrorCode deviceLinkErrorCodeFromServer(std::string_view serverCode)
{
    for (const auto& [known, raw] : kRawValues) {
        if (raw == serverCode) {
            return known;
        }
    }
    return DeviceLinkErrorCode::unknown;
}

} // namespace tarnwell
