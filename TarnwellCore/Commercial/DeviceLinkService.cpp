/*
 * Talks to the link routes of the server: issuing and redeeming grants, listing the link state and
 * removing links. Each public call hands a method, path and optional JSON body to send, which
 * returns the body of a 2xx reply and throws a DeviceLinkError for a bad URL, a failed transport
 * or a refusal. The body then goes through readReply, which turns malformed JSON into an absent
 * value. Each call decides for itself whether that absence is an error: grant and list throw,
 * while redeem and the two unlink calls fall back to a default.
 */
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

constexpr std::string_view kLinkPath = "/v1/identity/link";

const platform::Logger& linkLog()
{
    static const platform::Logger logger("com.tarnwell.core", "device-link");
    return logger;
}

// The reply object, or none when the body is not a JSON object whose declared keys have their types.
template <typename Reader>
auto readReply(const std::string& body, Reader reader) -> std::optional<decltype(reader(WireJson::Json()))>
{
    try {
        // The reader runs inside the try as well, so a field of the wrong type discards the whole
        // reply just as broken JSON does.
        return reader(WireJson::parseObject(body));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Reads only label and platform, the parts a refusal carries about devices; the ids stay absent,
// unlike in deviceRowOf.
std::vector<LinkedDeviceSummary> blockingDevicesOf(const WireJson::Json& reply)
{
    std::vector<LinkedDeviceSummary> devices;
    if (const auto* rows = WireJson::optional(reply, "devices")) {
        // get_ref throws a JSON exception when "devices" is not an array; readReply, which runs
        // this function, catches it.
        for (const auto& row : rows->get_ref<const WireJson::Json::array_t&>()) {
            devices.push_back(LinkedDeviceSummary{.label = WireJson::optionalString(row, "label"),
                                                  .platform = WireJson::optionalString(row, "platform")});
        }
    }
    return devices;
}

LinkedDeviceSummary deviceRowOf(const WireJson::Json& row)
{
    return LinkedDeviceSummary{.id = WireJson::optionalString(row, "id"),
                               .label = WireJson::optionalString(row, "label"),
                               .platform = WireJson::optionalString(row, "platform"),
                               .linkedVia = WireJson::optionalString(row, "linked_via"),
                               .createdAt = WireJson::optionalString(row, "created_at"),
                               .lastSeenAt = WireJson::optionalString(row, "last_seen_at")};
}

DeviceLinkStatus statusOf(const WireJson::Json& reply)
{
    DeviceLinkStatus status;
    status.roleRaw = WireJson::optionalString(reply, "role");
    // A role this client does not know leaves role absent, while roleRaw still holds the server's
    // text.
    status.role = status.roleRaw ? deviceLinkRoleFromString(*status.roleRaw) : std::nullopt;
    if (const auto* rows = WireJson::optional(reply, "devices")) {
        for (const auto& row : rows->get_ref<const WireJson::Json::array_t&>()) {
            status.devices.push_back(deviceRowOf(row));
        }
    }
    if (const auto* owner = WireJson::optional(reply, "owner")) {
        status.ownerLabel = WireJson::optionalString(*owner, "label");
        status.ownerPlatform = WireJson::optionalString(*owner, "platform");
    }
    status.linkedAt = WireJson::optionalString(reply, "linked_at");
    status.linkedVia = WireJson::optionalString(reply, "linked_via");
    status.limit = WireJson::optionalInteger(reply, "limit");
    return status;
}

// The refusal a non-2xx reply stands for; logged before it is thrown.
DeviceLinkError refusal(int statusCode, const std::string& body)
{
    // Gathers the fields in one pass, so they stand or fall together: a mistyped "devices" also
    // loses the code and the limit.
    struct ErrorReply {
        std::optional<std::string> code;
        std::optional<std::int64_t> limit;
        std::vector<LinkedDeviceSummary> devices;
    };
    const auto reply = readReply(body, [](const WireJson::Json& json) {
        return ErrorReply{.code = WireJson::optionalString(json, "error"),
                          .limit = WireJson::optionalInteger(json, "limit"),
                          .devices = blockingDevicesOf(json)};
    });
    const std::optional<std::string> code = reply ? reply->code : std::nullopt;
    linkLog().error("link route refused: HTTP %{public}ld %{public}s", statusCode, code.value_or("<no code>"));
    // A body that is not the expected JSON, such as an HTML page sent with a 502, still counts as
    // a refusal and keeps its status.
    if (!reply) {
        return DeviceLinkError::server(DeviceLinkErrorCode::unknown, statusCode, std::nullopt, {});
    }
    return DeviceLinkError::server(code ? deviceLinkErrorCodeFromServer(*code) : DeviceLinkErrorCode::unknown,
                                   statusCode, reply->limit, reply->devices);
}

std::int64_t unlinkedCount(const std::string& body)
{
    const auto count =
        readReply(body, [](const WireJson::Json& json) { return WireJson::optionalInteger(json, "unlinked"); });
    // The outer optional tells whether the body was readable, the inner one whether it held
    // "unlinked". {"unlinked": 2} gives 2; if either is missing the count is 0 and nothing is
    // thrown, because the 2xx status has already confirmed the removal.
    return count && *count ? **count : 0;
}

// A request body, or `transport` when it cannot be encoded (text that is not UTF-8).
std::string encoded(const WireJson::OrderedJson& body)
{
    // Runs while the arguments of send are being prepared, so text that cannot be encoded fails
    // before a request goes out.
    try {
        return WireJson::requestBodyText(body);
    } catch (const nlohmann::json::exception& error) {
        throw DeviceLinkError::transport(error.what());
    }
}

} // namespace

DeviceLinkService& DeviceLinkService::shared()
{
    // Created on the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static DeviceLinkService service;
    return service;
}

DeviceLinkService::DeviceLinkService()
    : session_({.requestTimeout = requestTimeout, .resourceTimeout = resourceTimeout})
{
}

// The single path to the network for all calls. The strings come by value because the coroutine
// may outlive the caller's own copies while it waits.
platform::Task<std::string> DeviceLinkService::send(std::string method, std::string path,
                                                    std::optional<std::string> body, std::string uuid,
                                                    std::string baseURL) const
{
    const auto address = platform::Url::parse(baseURL + path);
    if (!address) {
        throw DeviceLinkError::invalidBaseURL(baseURL);
    }
    platform::HttpRequest request{.method = std::move(method), .url = address->string()};
    // The uuid is the bearer token itself, and the paths and bodies built in this class do not
    // repeat it, so this header alone tells the server which identity is asking.
    request.headers.set("Authorization", "Bearer " + uuid);
    // GET and DELETE calls pass no body and therefore declare no content type.
    if (body) {
        request.headers.set("Content-Type", "application/json");
        request.body = std::move(body);
    }
    request.timeout = requestTimeout;
    request.maximumBodySize = WireJson::maximumBodyBytes;

    // Declared outside the try because the checks below need it. Only HttpError is translated;
    // other exceptions, such as a cancellation, reach the caller unchanged.
    platform::HttpResponse response;
    try {
        response = co_await session_.send(std::move(request));
    } catch (const platform::HttpError& error) {
        throw DeviceLinkError::transport(error.what());
    }
    // Must come before the range check, which would otherwise report a reply without an HTTP
    // status as a refusal by the server.
    if (response.status <= 0) {
        throw DeviceLinkError::invalidResponse();
    }
    if (response.status < 200 || response.status > 299) {
        throw refusal(response.status, response.body);
    }
    co_return std::move(response.body);
}

platform::Task<DeviceLinkGrant> DeviceLinkService::grant(DeviceLinkGrantKind kind,
                                                         std::optional<std::string> ownerLabel,
                                                         std::optional<std::string> ownerPlatform, std::string uuid,
                                                         std::string baseURL) const
{
    WireJson::OrderedJson request = WireJson::OrderedJson::object();
    request["kind"] = std::string(to_string(kind));
    WireJson::putIfPresent(request, "owner_label", ownerLabel);
    WireJson::putIfPresent(request, "owner_platform", ownerPlatform);
    auto sending =
        send("POST", std::string(kLinkPath) + "/grant", encoded(request), std::move(uuid), std::move(baseURL));
    const std::string body = co_await std::move(sending);
    // The reader returns an optional of its own, so reply has two layers: the outer is empty for
    // an unreadable body, the inner for a missing secret. Either way there is nothing to redeem,
    // and the check below throws.
    const auto reply = readReply(body, [](const WireJson::Json& json) -> std::optional<DeviceLinkGrant> {
        auto secret = WireJson::optionalString(json, "secret");
        if (!secret) {
            return std::nullopt;
        }
        return DeviceLinkGrant{.secret = std::move(*secret),
                               .expiresAt = WireJson::optionalString(json, "expires_at"),
                               .kind = WireJson::optionalString(json, "kind")};
    });
    if (!reply || !*reply) {
        throw DeviceLinkError::invalidResponse();
    }
    // Logs the kind but not the secret, which is what the other device redeems.
    linkLog().notice("grant issued — kind=%{public}s", to_string(kind));
    co_return **reply;
}

platform::Task<DeviceLinkRedemption> DeviceLinkService::redeem(std::string secret,
                                                               std::optional<std::string> deviceLabel,
                                                               std::optional<std::string> platform, std::string uuid,
                                                               std::string baseURL) const
{
    WireJson::OrderedJson request = WireJson::OrderedJson::object();
    request["secret"] = std::move(secret);
    WireJson::putIfPresent(request, "device_label", deviceLabel);
    WireJson::putIfPresent(request, "platform", platform);
    auto sending =
        send("POST", std::string(kLinkPath) + "/redeem", encoded(request), std::move(uuid), std::move(baseURL));
    const std::string body = co_await std::move(sending);
    const auto reply = readReply(body, [](const WireJson::Json& json) {
        return DeviceLinkRedemption{.ownerLabel = WireJson::optionalString(json, "owner_label"),
                                    .linkedAt = WireJson::optionalString(json, "linked_at")};
    });
    linkLog().notice("redeem ok");
    // An unreadable success body is not an error here: the server has already accepted the secret,
    // and throwing would report a completed link as failed. The caller gets a redemption with both
    // fields absent.
    co_return reply.value_or(DeviceLinkRedemption{});
}

platform::Task<DeviceLinkStatus> DeviceLinkService::list(std::string uuid, std::string baseURL) const
{
    auto sending = send("GET", std::string(kLinkPath), std::nullopt, std::move(uuid), std::move(baseURL));
    const std::string body = co_await std::move(sending);
    auto status = readReply(body, statusOf);
    // The reply is the whole point of this call, so an unreadable one is an error; an empty status
    // would look like a device without links.
    if (!status) {
        throw DeviceLinkError::invalidResponse();
    }
    co_return std::move(*status);
}

platform::Task<std::int64_t> DeviceLinkService::unlinkSelf(std::string uuid, std::string baseURL) const
{
    // Uses the same path as list; only the method tells the two apart, and the identity to unlink
    // is the one in the bearer header.
    auto sending = send("DELETE", std::string(kLinkPath), std::nullopt, std::move(uuid), std::move(baseURL));
    const std::string body = co_await std::move(sending);
    linkLog().notice("self-unlinked");
    co_return unlinkedCount(body);
}

platform::Task<std::int64_t> DeviceLinkService::unlinkDevice(std::string id, std::string uuid,
                                                             std::string baseURL) const
{
    // The id is encoded as one path segment, since a raw slash or question mark in it would change
    // which route the request reaches. It names the device to remove, while uuid remains the
    // identity that asks.
    const std::string path = std::string(kLinkPath) + "/devices/" + platform::UrlComponents::percentEncodedPathSegment(id);
    auto sending = send("DELETE", path, std::nullopt, std::move(uuid), std::move(baseURL));
    const std::string body = co_await std::move(sending);
    linkLog().notice("owner unlinked a device");
    co_return unlinkedCount(body);
}

} // namespace tarnwell
