#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/DeviceLinkGrant.hpp"
#include "TarnwellCore/Commercial/DeviceLinkGrantKind.hpp"
#include "TarnwellCore/Commercial/DeviceLinkRedemption.hpp"
#include "TarnwellCore/Commercial/DeviceLinkStatus.hpp"
#include "TarnwellCore/Sync/BlockingHttpSession.hpp"

namespace tarnwell {

// The client of the service's link routes under "/v1/identity/link". Every call takes the device
// identity (sent as bearer) and the service's base URL (the path is appended to it unchanged),
// sends one request and never retries; it keeps no link state.
//
// Every failure is a DeviceLinkError: `invalidBaseURL` when base and path do not parse,
// `transport` when the body cannot be encoded or nothing answered, `invalidResponse` for a reply
// that is not HTTP, and `server` for any status outside 200 to 299 (its "error" code, "limit" and
// "devices" read from the body; logged as "link route refused: HTTP <status> <code>"). Cancelling
// the caller ends a call with platform::CancellationError.
class DeviceLinkService {
public:
    static constexpr std::chrono::seconds requestTimeout{15};
    static constexpr std::chrono::seconds resourceTimeout{30};

    // The one service of the process.
    static DeviceLinkService& shared();

    // A session of its own (15 s without data, 30 s for a whole transfer).
    DeviceLinkService();

    // POST ".../grant" {"kind", "owner_label", "owner_platform"}. A reply without "secret", or one
    // that does not decode, is `invalidResponse`.
    platform::Task<DeviceLinkGrant> grant(DeviceLinkGrantKind kind, std::optional<std::string> ownerLabel,
                                          std::optional<std::string> ownerPlatform, std::string uuid,
                                          std::string baseURL) const;
    // POST ".../redeem" {"secret", "device_label", "platform"}. A reply that does not decode (an
    // empty one too) is a redemption with nothing known.
    platform::Task<DeviceLinkRedemption> redeem(std::string secret, std::optional<std::string> deviceLabel,
                                                std::optional<std::string> platform, std::string uuid,
                                                std::string baseURL) const;
    // GET "/v1/identity/link". A reply that does not decode is `invalidResponse`.
    platform::Task<DeviceLinkStatus> list(std::string uuid, std::string baseURL) const;
    // DELETE "/v1/identity/link": the links removed ("unlinked"; 0 when the reply does not say).
    platform::Task<std::int64_t> unlinkSelf(std::string uuid, std::string baseURL) const;
    // DELETE ".../devices/<id>" with the id percent-encoded as one path segment.
    platform::Task<std::int64_t> unlinkDevice(std::string id, std::string uuid, std::string baseURL) const;

private:
    // The body of a 2xx reply.
    platform::Task<std::string> send(std::string method, std::string path, std::optional<std::string> body,
                                     std::string uuid, std::string baseURL) const;

    BlockingHttpSession session_;
};

} // namespace tarnwell
