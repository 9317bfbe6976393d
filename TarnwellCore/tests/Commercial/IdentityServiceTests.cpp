/*
 * Sends identity registrations to a local HTTP server and checks both the request that arrives and
 * the log messages that follow. Each test sets up the server's answer where one is needed, awaits
 * registerIfNeeded, then reads back the recorded requests or the captured log. A failed
 * registration does not throw, so the log is where these tests look for its outcome.
 */
#include "TarnwellCore/Commercial/IdentityService.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/LogCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

using Response = platform::HttpTestServer::Response;
using sync_test::await;

constexpr const char* kIdentity = "0C0FFEE0-1111-4222-8333-444455556666";

class IdentityServiceTest : public ::testing::Test {
protected:
    platform::HttpTestServer server;
    IdentityService service;
    platform::LogCapture log;
};

TEST_F(IdentityServiceTest, RegistersWithTheIdentityAsBearer)
{
    server.route("POST", "/v1/identity/register", Response{.body = "{}"});
    // Both calls are sent although the first one succeeds, hence two requests. The second passes
    // no version and no build number, and their keys must then be missing from the JSON, not
    // present as null.
    await(service.registerIfNeeded(kIdentity, server.baseURL(), "macos", "1.4.0", "212"));
    await(service.registerIfNeeded(kIdentity, server.baseURL(), "macos", std::nullopt, std::nullopt));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::string("Bearer ") + kIdentity);
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"platform":"macos","appVersion":"1.4.0","buildNumber":"212"})");
    EXPECT_EQ(requests[1].body, R"({"platform":"macos"})");
    EXPECT_EQ(log.messages(), (std::vector<std::string>(2, "register: identity registered")));
}

TEST_F(IdentityServiceTest, EveryFailureIsLoggedAndSwallowed)
{
    std::string closedServer;
    {
        // The address is taken while this server runs and used after the block has destroyed it,
        // which gives a well-formed URL without a listener.
        const platform::HttpTestServer gone;
        closedServer = gone.baseURL();
    }
    const struct {
        int status;
        std::string body;
        std::string baseURL;
        std::string logged;
        const char* reason;
    } cases[] = {
        {201, "created", server.baseURL(), "register: HTTP 201: created", "only 200 registers"},
        {500, std::string(250, 'x'), server.baseURL(), "register: HTTP 500: " + std::string(200, 'x'),
         "the body is shortened"},
        {503, std::string("\xff\xfe", 2), server.baseURL(), "register: HTTP 503: ", "a body that is not text"},
        {200, "", "not a url", "register: invalid baseURL: not a url", "an address that does not parse"},
        {200, "", closedServer, "register error (non-fatal): ", "nobody listening"},
        {200, "{}", std::string("\xff", 1), "register: invalid baseURL: ", "an address that is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        server.route("POST", "/v1/identity/register", Response{.status = c.status, .body = c.body});
        // Without the clear, a message logged by an earlier case could satisfy the check of a
        // later one.
        log.clear();
        EXPECT_NO_THROW(await(service.registerIfNeeded(kIdentity, c.baseURL, "macos", std::nullopt, std::nullopt)));
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
    }
}

TEST_F(IdentityServiceTest, BodyThatIsNotTextIsNotSent)
{
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the version cannot be
    // encoded as JSON text. No route is set, because the call must end before a request leaves.
    await(service.registerIfNeeded(kIdentity, server.baseURL(), "macos", std::string("\xc3\x28", 2), std::nullopt));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.contains("register: encode error: "));
}

TEST_F(IdentityServiceTest, TrailingSlashOfTheBaseIsKept)
{
    // The base already ends in a slash and the path begins with one, so the route must be
    // registered with both.
    server.route("POST", "//v1/identity/register", Response{});
    await(service.registerIfNeeded(kIdentity, server.baseURL() + "/", "macos", std::nullopt, std::nullopt));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "//v1/identity/register");
}

} // namespace
} // namespace tarnwell
