/*
 * Drives the device-link client against a local HTTP server and checks both directions: the exact
 * requests sent and the values or errors read from the replies. Each call takes the identity and
 * the base address as arguments, and the identity travels as a bearer token. Failures arrive as
 * one error type whose kind separates a bad address, a transport failure, an unreadable reply and
 * a refusal by the server. That error carries a developer text and a user text, and the tests fix
 * the wording of both.
 */
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/LogCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

using platform::HttpTestServer;
using Response = HttpTestServer::Response;
using sync_test::await;

constexpr const char* kIdentity = "0C0FFEE0-1111-4222-8333-444455556666";
// Closes each of the device-limit messages below. The leading space joins it to the sentence
// before, which varies with the limit and the device names.
constexpr const char* kLimitClosing = " Unlink one of them on the device that owns the account, then try again.";

// Runs the call and hands back the error it throws, so a test can examine several of its
// properties. Exceptions of other types pass through and fail the test by themselves.
template <typename Call>
DeviceLinkError linkErrorOf(Call call)
{
    try {
        call();
    } catch (const DeviceLinkError& error) {
        return error;
    }
    // The return below only satisfies the signature. The recorded failure matters, because a test
    // that expects invalidResponse would otherwise pass when nothing was thrown.
    ADD_FAILURE() << "expected a DeviceLinkError";
    return DeviceLinkError::invalidResponse();
}

class DeviceLinkServiceTest : public ::testing::Test {
protected:
    // Meant for tests that send exactly one request; at least one must have arrived before the
    // last is taken. The list is copied into a member so that the returned reference outlives the
    // call, and it holds until the next call replaces the list.
    const HttpTestServer::RecordedRequest& onlyRequest()
    {
        recorded = server.requests();
        EXPECT_EQ(recorded.size(), 1u);
        return recorded.back();
    }

    // Declared first and so destroyed last: the server is still there while the service is torn
    // down.
    HttpTestServer server;
    DeviceLinkService service;
    platform::LogCapture log;
    std::vector<HttpTestServer::RecordedRequest> recorded;
};

TEST_F(DeviceLinkServiceTest, GrantSendsTheKindAndReadsTheSecret)
{
    server.route("POST", "/v1/identity/link/grant",
                 Response{.body = R"({"secret":"S3CR3T","expires_at":"2026-12-12T19:00:00Z","kind":"code"})"});
    // The third argument is absent, and the exact body below shows that an absent value is left
    // out and not sent as null.
    const auto grant =
        await(service.grant(DeviceLinkGrantKind::code, "Mac", std::nullopt, kIdentity, server.baseURL()));
    // The expiry time stays the text the server sent; it is not parsed into a date.
    EXPECT_EQ(grant, (DeviceLinkGrant{.secret = "S3CR3T", .expiresAt = "2026-12-12T19:00:00Z", .kind = "code"}));
    const auto& request = onlyRequest();
    EXPECT_EQ(request.body, R"({"kind":"code","owner_label":"Mac"})");
    EXPECT_EQ(request.headers.value("Authorization"), std::string("Bearer ") + kIdentity);
    EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
    EXPECT_TRUE(log.contains("grant issued — kind=code"));
}

TEST_F(DeviceLinkServiceTest, RedeemSendsTheSecretWithLabelAndPlatform)
{
    server.route("POST", "/v1/identity/link/redeem",
                 Response{.body = R"({"owner_label":"iPhone","linked_at":"2026-12-12T18:00:00Z"})"});
    const auto redemption = await(service.redeem("ABCDEFGHJK", "Mac", "macos", kIdentity, server.baseURL()));
    EXPECT_EQ(redemption, (DeviceLinkRedemption{.ownerLabel = "iPhone", .linkedAt = "2026-12-12T18:00:00Z"}));
    // Compared as text, so the order of the members is fixed as well as their values.
    EXPECT_EQ(onlyRequest().body, R"({"secret":"ABCDEFGHJK","device_label":"Mac","platform":"macos"})");
    EXPECT_TRUE(log.contains("redeem ok"));
}

TEST_F(DeviceLinkServiceTest, ListReadsRowsOwnerAndRole)
{
    // The reply mixes a full row, with a member the client does not know, and an empty object.
    // Unknown members are ignored and missing ones stay unset, so neither row makes the whole list
    // fail.
    server.route("GET", "/v1/identity/link",
                 Response{.body = R"({"role":"owner","limit":3,"linked_at":"t0","linked_via":"code",
                    "owner":{"label":"Studio","platform":"macos"},
                    "devices":[{"id":"d1","label":"iPhone","platform":"ios","linked_via":"beacon",
                                "created_at":"t1","last_seen_at":"t2","extra":1},{}]})"});
    const auto status = await(service.list(kIdentity, server.baseURL()));
    EXPECT_EQ(status.role, DeviceLinkRole::owner);
    EXPECT_EQ(status.roleRaw, "owner");
    EXPECT_EQ(status.limit, 3);
    EXPECT_EQ(status.ownerLabel, "Studio");
    EXPECT_EQ(status.ownerPlatform, "macos");
    EXPECT_EQ(status.linkedAt, "t0");
    EXPECT_EQ(status.linkedVia, "code");
    ASSERT_EQ(status.devices.size(), 2u);
    EXPECT_EQ(status.devices[0], (LinkedDeviceSummary{.id = "d1",
                                                      .label = "iPhone",
                                                      .platform = "ios",
                                                      .linkedVia = "beacon",
                                                      .createdAt = "t1",
                                                      .lastSeenAt = "t2"}));
    // An empty object still counts as a row and is not dropped.
    EXPECT_EQ(status.devices[1], LinkedDeviceSummary{});

    // Registering the same method and path again replaces the earlier answer.
    server.route("GET", "/v1/identity/link", Response{.body = R"({"role":"admin"})"});
    const auto unknownRole = await(service.list(kIdentity, server.baseURL()));
    // A role unknown to this client gives no enum value but keeps its raw text, so a new server
    // role does not break the listing. The missing device list reads as empty.
    EXPECT_EQ(unknownRole.role, std::nullopt);
    EXPECT_EQ(unknownRole.roleRaw, "admin");
    EXPECT_TRUE(unknownRole.devices.empty());
}

TEST_F(DeviceLinkServiceTest, UnlinkRoutesReturnTheCountAndEncodeTheDeviceId)
{
    server.route("DELETE", "/v1/identity/link", Response{.body = R"({"unlinked":2})"});
    EXPECT_EQ(await(service.unlinkSelf(kIdentity, server.baseURL())), 2);
    EXPECT_TRUE(log.contains("self-unlinked"));

    // The route is registered with the decoded path, while the recorded target shows what went
    // over the wire, where the space must be %20.
    server.route("DELETE", "/v1/identity/link/devices/my phone", Response{.body = R"({"unlinked":1})"});
    EXPECT_EQ(await(service.unlinkDevice("my phone", kIdentity, server.baseURL())), 1);
    EXPECT_EQ(server.requests().back().target, "/v1/identity/link/devices/my%20phone");
    // A device id must stay a single path segment, or it could address another route. Slashes
    // become %2F, which makes the dots beside them harmless. An id of just two dots would mean the
    // parent path, so there the dots themselves are encoded.
    for (const auto& [id, segment] : std::vector<std::pair<std::string, std::string>>{
             {"../../register", "..%2F..%2Fregister"}, {"..", "%2E%2E"}}) {
        // No route is registered for these ids, so the call throws, but the server has still
        // recorded the target to compare.
        EXPECT_ANY_THROW(await(service.unlinkDevice(id, kIdentity, server.baseURL())));
        EXPECT_EQ(server.requests().back().target, "/v1/identity/link/devices/" + segment) << "one segment: " << id;
    }
    EXPECT_TRUE(log.contains("owner unlinked a device"));
}

TEST_F(DeviceLinkServiceTest, EmptySuccessRepliesAreSuccessExceptWhereTheRouteNeedsTheBody)
{
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"POST", "/v1/identity/link/grant"},
                                                          {"POST", "/v1/identity/link/redeem"},
                                                          {"GET", "/v1/identity/link"},
                                                          {"DELETE", "/v1/identity/link"},
                                                          {"DELETE", "/v1/identity/link/devices/d1"}}) {
        // Status 204 is a success without a body, so each call has to decide whether it can do
        // without one.
        server.route(method, path, Response{.status = 204});
    }
    const auto base = server.baseURL();
    EXPECT_EQ(await(service.redeem("S", std::nullopt, std::nullopt, kIdentity, base)), DeviceLinkRedemption{});
    // With no body there is no count to read, and the result falls back to 0 although the
    // unlinking succeeded.
    EXPECT_EQ(await(service.unlinkSelf(kIdentity, base)), 0);
    EXPECT_EQ(await(service.unlinkDevice("d1", kIdentity, base)), 0);
    // An empty list would look like a device with no links, so a status reply without content has
    // to be an error.
    EXPECT_EQ(linkErrorOf([&] { await(service.list(kIdentity, base)); }).kind(),
              DeviceLinkError::Case::invalidResponse);
    EXPECT_EQ(linkErrorOf([&] {
                  await(service.grant(DeviceLinkGrantKind::beacon, std::nullopt, std::nullopt, kIdentity, base));
              }).kind(),
              DeviceLinkError::Case::invalidResponse)
        << "a grant without a secret is no grant";
}

TEST_F(DeviceLinkServiceTest, RefusalsAreReadIntoServerErrors)
{
    const struct {
        int status;
        std::string body;
        // Both a body that is not JSON and a code the client does not know end up as unknown, yet
        // the error kind remains a server refusal with its HTTP status.
        DeviceLinkErrorCode code;
        // The log keeps the server's own code, such as "exploded", even where the developer text
        // only says that it was not recognized.
        std::string logged;
        std::string developerText;
        // Built from the limit and the device labels. In the first case three devices are sent,
        // but one label is empty and one is missing, so only iPhone is named while the limit still
        // says 3.
        std::string userText;
        const char* reason;
    } cases[] = {
        {409,
         R"({"error":"device_limit_reached","limit":3,"devices":[{"label":"iPhone"},{"label":""},{"platform":"ios"}]})",
         DeviceLinkErrorCode::deviceLimitReached, "link route refused: HTTP 409 device_limit_reached",
         "device link refused: HTTP 409 device_limit_reached",
         std::string("You've already linked the maximum of 3 devices. Currently linked: iPhone.") + kLimitClosing,
         "only labelled devices are named"},
        {409, R"({"error":"device_limit_reached","limit":1})", DeviceLinkErrorCode::deviceLimitReached,
         "link route refused: HTTP 409 device_limit_reached", "device link refused: HTTP 409 device_limit_reached",
         std::string("You've already linked the maximum of 1 device.") + kLimitClosing, "singular"},
        {409, R"({"error":"device_limit_reached"})", DeviceLinkErrorCode::deviceLimitReached,
         "link route refused: HTTP 409 device_limit_reached", "device link refused: HTTP 409 device_limit_reached",
         std::string("You've already linked the maximum number of devices.") + kLimitClosing, "no limit sent"},
        {500, "<html>oops</html>", DeviceLinkErrorCode::unknown, "link route refused: HTTP 500 <no code>",
         "device link refused: HTTP 500 (unrecognized code)", "Something went wrong. Please try again.",
         "a body that is not JSON"},
        {400, R"({"error":"exploded"})", DeviceLinkErrorCode::unknown, "link route refused: HTTP 400 exploded",
         "device link refused: HTTP 400 (unrecognized code)", "Something went wrong. Please try again.",
         "a code this client does not know"},
        {410, R"({"error":"code_expired"})", DeviceLinkErrorCode::codeExpired,
         "link route refused: HTTP 410 code_expired", "device link refused: HTTP 410 code_expired",
         "That code has expired. Codes last about 10 minutes — generate a new one on your other device.",
         "a known code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        server.route("POST", "/v1/identity/link/redeem", Response{.status = c.status, .body = c.body});
        // Several cases expect the same log line, so one left by an earlier case could satisfy a
        // later check.
        log.clear();
        const auto error =
            linkErrorOf([&] { await(service.redeem("S", "Mac", "macos", kIdentity, server.baseURL())); });
        EXPECT_EQ(error.kind(), DeviceLinkError::Case::server);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.statusCode(), c.status);
        // The exception text is the developer's version with status and code; the user's version
        // is fetched separately and carries neither.
        EXPECT_EQ(error.what(), c.developerText);
        EXPECT_EQ(error.userFacingMessage(), c.userText);
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
    }
}

// Needs no server, since codes and messages are plain conversions. The messages for the device
// limit and for an expired code are covered by the refusals above.
TEST(DeviceLinkError, EveryCodeHasItsUserMessage)
{
    const struct {
        const char* serverCode;
        const char* message;
    } cases[] = {
        {"invalid_code",
         "That code isn't valid. Check the letters and numbers, or ask your other device for a new code."},
        {"code_already_used", "That code has already been used. Generate a new one on your other device."},
        {"self_link", "That's this device's own code. Enter the code shown on the device that owns the account."},
        {"caller_is_owner",
         "Other devices are linked to this one, so it can't also be linked to another account. Unlink them first."},
        {"owner_is_linked", "The device that made this code is itself linked to another account. Use a code from the "
                            "device that owns the account."},
        {"unknown_user",
         "This device isn't set up on the server yet. Reopen the app to finish setting it up, then try again."},
        {"rate_limited", "Too many attempts. Wait a minute, then try again."},
        {"unknown_link", "That device is no longer linked to your account."},
        {"bad_request", "Something went wrong. Please try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverCode);
        const auto code = deviceLinkErrorCodeFromServer(c.serverCode);
        // Turning the code back into text catches a server string that has no mapping: it would
        // come back as something other than what went in.
        EXPECT_EQ(to_string(code), c.serverCode) << "raw values round-trip";
        // No limit and no devices are passed, because these messages do not depend on them.
        EXPECT_EQ(DeviceLinkError::message(code, std::nullopt, {}), c.message);
    }
}

TEST_F(DeviceLinkServiceTest, TransportAndAddressFailures)
{
    std::string closed;
    {
        // Lives just long enough to give an address that was really in use. Once the scope ends
        // nothing listens there, so the call below is refused.
        const HttpTestServer gone;
        closed = gone.baseURL();
    }
    const auto offline = linkErrorOf([&] { await(service.unlinkSelf(kIdentity, closed)); });
    EXPECT_EQ(offline.kind(), DeviceLinkError::Case::transport);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // alone. The rest of the text depends on the transport.
    EXPECT_EQ(std::string(offline.what()).rfind("device link transport error: ", 0), 0u);
    EXPECT_EQ(offline.userFacingMessage(), "Couldn't reach the server. Check your connection and try again.");

    // The address is rejected before anything is sent. The developer text repeats it, while the
    // user sees only the general message.
    const auto badBase = linkErrorOf([&] { await(service.list(kIdentity, "not a url")); });
    EXPECT_EQ(badBase.kind(), DeviceLinkError::Case::invalidBaseURL);
    EXPECT_STREQ(badBase.what(), "device link: invalid base URL not a url");
    EXPECT_EQ(badBase.userFacingMessage(), "Something went wrong. Please try again.");

    // An array is valid JSON but not the object the route promises, so the reply counts as
    // undecodable, not as an empty list.
    server.route("GET", "/v1/identity/link", Response{.body = "[]"});
    const auto unreadable = linkErrorOf([&] { await(service.list(kIdentity, server.baseURL())); });
    EXPECT_STREQ(unreadable.what(), "device link: undecodable response");
    EXPECT_EQ(unreadable.userFacingMessage(),
              "The server sent something this app didn't understand. Please try again.");

    const auto notText = linkErrorOf([&] {
        // The byte 0xFF is not valid UTF-8, so no JSON body can be made from this secret. The
        // caller still gets the usual error type and not an exception from the encoder.
        await(service.redeem(std::string("\xff", 1), std::nullopt, std::nullopt, kIdentity, server.baseURL()));
    });
    EXPECT_EQ(notText.kind(), DeviceLinkError::Case::transport) << "a body that cannot be encoded";
    // The one recorded request is the listing answered with an array. The first call went to the
    // closed address and the second had no valid one, so a count of 2 would mean that the broken
    // body was sent.
    EXPECT_EQ(server.requests().size(), 1u) << "and nothing is sent";
}

} // namespace
} // namespace tarnwell
