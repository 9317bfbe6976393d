/*
 * Tests the private layer that the endpoint methods of APIClient are built on, reached through
 * APIClientTestAccess. The first group inspects built URLs and requests without any network
 * traffic. The APIClientServerTest group sends real requests to a local server and checks how
 * statuses, bodies, logging, transport failures, cancellation and parallel calls are handled. The
 * last test fixes the texts of APIError.
 */
#include "TarnwellCore/Sync/APIClient.hpp"

#include <gtest/gtest.h>

#include <future>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
#include "TestSupport/HeldPool.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/EmptyBody.hpp"
#include "TarnwellCore/Sync/HealthResponse.hpp"
#include "TarnwellCore/Sync/PromptConfigUpdate.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {

// Reaches the private request builders that the endpoint methods are made of.
class APIClientTestAccess {
public:
    using QueryItems = APIClient::QueryItems;

    // Escapes one path segment. Callers join the result into a path, which buildURL must then
    // leave as it is.
    static std::string segment(std::string_view text) { return APIClient::segment(text); }
    static std::string buildURL(const APIClient& client, std::string_view path, const QueryItems& query = {})
    {
        return client.buildURL(path, query);
    }
    // Passes no query, since the tests using it look at method, headers, body and time-out. An
    // empty bearer option selects the client's own token.
    static platform::HttpRequest makeRequest(const APIClient& client, std::string method, std::string_view path,
                                             const std::optional<std::string>& bearer, std::optional<std::string> body)
    {
        return client.makeRequest(std::move(method), path, {}, bearer, std::move(body));
    }
    // Needs no client: the value comes from the process-wide routing.
    static std::optional<std::string> routedBearer() { return APIClient::routedBearer(); }
    static platform::Task<std::string> get(const APIClient& client, std::string path, QueryItems query = {},
                                           std::optional<std::string> bearer = std::nullopt)
    {
        return client.get(std::move(path), std::move(query), std::move(bearer));
    }
    // Returns the status next to the body instead of judging it, with neither query nor routed
    // bearer.
    static platform::Task<std::pair<std::string, int>> getWithCode(const APIClient& client, std::string path)
    {
        return client.getWithCode(std::move(path), {}, std::nullopt);
    }
    // Takes the body as a typed value, so encoding happens inside post; the method is a parameter
    // because PUT uses the same road.
    template <typename Body>
    static platform::Task<std::string> post(const APIClient& client, std::string path, Body body, std::string method,
                                            std::optional<std::string> bearer = std::nullopt)
    {
        return client.post(std::move(path), std::move(body), std::move(method), std::move(bearer));
    }
};

namespace {

using Access = APIClientTestAccess;
using Response = platform::HttpTestServer::Response;
using namespace std::chrono_literals;
using sync_test::apiErrorOf;
using sync_test::await;
using sync_test::RoutingGuard;

// Only fills the URL field of an AIProxyConfig. Requests go to the client's own base, so nothing
// here is sent to this address.
const platform::Url& someURL()
{
    return sync_test::proxyURL();
}

TEST(APIClientURLs, KeepOnlySchemeHostAndPortOfTheBase)
{
    struct Case {
        std::string base;
        std::string path;
        Access::QueryItems query;
        std::string expected;
    };
    // User info, path, query and fragment of the base are dropped, while port 8443 stays. In the
    // last case the escaped segment must not be escaped again: %20 stays %20 and does not become
    // %2520. In the query a space is written as %20 too, not as a plus sign.
    const std::vector<Case> cases{
        {"https://api.example.com", "/v1/health", {}, "https://api.example.com/v1/health"},
        {"https://api.example.com/base/path?token=x#frag", "/v1/stats", {}, "https://api.example.com/v1/stats"},
        {"https://user:pw@api.example.com:8443/p", "/v1/sync", {}, "https://api.example.com:8443/v1/sync"},
        {"http://127.0.0.1:9000",
         "/v1/weekly",
         {{"week", "2025-03-03"}, {"limit", "5"}},
         "http://127.0.0.1:9000/v1/weekly?week=2025-03-03&limit=5"},
        {"https://api.example.com",
         "/v1/weekly/" + Access::segment("2025 03/../x") + "/suggestions",
         {{"q", "a&b c"}},
         "https://api.example.com/v1/weekly/2025%2003%2F..%2Fx/suggestions?q=a%26b%20c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Access::buildURL(APIClient(c.base, "t"), c.path, c.query), c.expected) << c.base;
    }
}

TEST(APIClientURLs, UnparsableBaseMakesNoClient)
{
    for (const char* base : {"", "api.example.com", "not a url", "https://"}) {
        EXPECT_THROW(APIClient(base, "t"), std::invalid_argument) << base;
    }
}

TEST(APIClientRequests, HeadersAndTimeOutsFollowTheMethod)
{
    const APIClient client("https://api.example.com", "client-token");
    const auto get = Access::makeRequest(client, "GET", "/v1/stats", std::nullopt, std::nullopt);
    EXPECT_EQ(get.method, "GET");
    // Compares the complete header list, so an additional header would fail as well.
    EXPECT_EQ(get.headers.fields(), (platform::HttpHeaders{{"Authorization", "Bearer client-token"}}.fields()));
    EXPECT_EQ(get.body, std::nullopt);
    EXPECT_EQ(get.timeout, 15s);

    const auto post = Access::makeRequest(client, "POST", "/v1/sync", "uuid-1", "{}");
    EXPECT_EQ(
        post.headers.fields(),
        (platform::HttpHeaders{{"Authorization", "Bearer uuid-1"}, {"Content-Type", "application/json"}}.fields()));
    EXPECT_EQ(post.timeout, 30s);

    // DELETE has no body and still gets 30 seconds, which shows that the time-out follows the
    // method and not the presence of a body.
    const auto deletion = Access::makeRequest(client, "DELETE", "/v1/history", std::nullopt, std::nullopt);
    EXPECT_FALSE(deletion.headers.contains("Content-Type"));
    EXPECT_EQ(deletion.timeout, 30s);
}

TEST(APIClientRequests, EmptyTokenWithoutRoutingSendsABareBearer)
{
    // An empty token is not treated as missing: the header is still sent, ending in the space
    // after Bearer.
    const APIClient client("https://api.example.com", "");
    ASSERT_EQ(Access::routedBearer(), std::nullopt);
    const auto request = Access::makeRequest(client, "GET", "/v1/stats", Access::routedBearer(), std::nullopt);
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer ");
}

TEST(APIClientRequests, RoutedBearerIsReadPerCall)
{
    const APIClient client("https://api.example.com", "client-token");
    EXPECT_EQ(Access::routedBearer(), std::nullopt);
    {
        const RoutingGuard routing(
            AIProxyConfig{.proxyBaseURL = someURL(), .bearerUUID = "identity-uuid", .mode = AIProxyMode::proxy});
        const auto routed = Access::makeRequest(client, "GET", "/v1/stats", Access::routedBearer(), std::nullopt);
        EXPECT_EQ(routed.headers.value("Authorization"), "Bearer identity-uuid");
        // Passing no bearer gives the client's token even while routing is on; a request uses the
        // identity only when its caller asks routedBearer() for it.
        const auto own = Access::makeRequest(client, "GET", "/v1/stats", std::nullopt, std::nullopt);
        EXPECT_EQ(own.headers.value("Authorization"), "Bearer client-token");
    }
    EXPECT_EQ(Access::routedBearer(), std::nullopt);
}

class APIClientServerTest : public ::testing::Test {
protected:
    platform::HttpTestServer server;
    // The extra path and query on the base check with real requests that they are dropped; the
    // routes below would not match otherwise.
    APIClient client{server.baseURL() + "/ignored/base?x=1", "client-token"};
};

TEST_F(APIClientServerTest, GetSendsOneRequestWithTheBearerAndReturnsTheBody)
{
    server.route("GET", "/v1/health",
                 Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"status":"ok"})"});
    // The mode is left at its default, which must be one that yields a routed bearer.
    const RoutingGuard routing(AIProxyConfig{.proxyBaseURL = someURL(), .bearerUUID = "identity-uuid"});
    const auto body = await(Access::get(client, "/v1/health", {{"a", "1"}}, Access::routedBearer()));
    EXPECT_EQ(WireJson::parseObject(body).get<HealthResponse>().status, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/health?a=1");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer identity-uuid");
    EXPECT_FALSE(requests[0].headers.contains("Content-Type"));
}

TEST_F(APIClientServerTest, PostSendsTheEncodedBodyAsJson)
{
    server.route("PUT", "/v1/prompt-config", Response{.body = "{}"});
    // The empty hint has to appear as "" in the body and must not be left out.
    const PromptConfigUpdate update{.terms = std::vector<PromptConfig::Term>{{.term = "Tarn", .hint = ""}},
                                    .expected_version = 2};
    await(Access::post(client, "/v1/prompt-config", update, "PUT"));
    const auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "PUT");
    EXPECT_EQ(recorded.body, R"({"terms":[{"term":"Tarn","hint":""}],"expected_version":2})");
    EXPECT_EQ(recorded.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(recorded.headers.value("Authorization"), "Bearer client-token");

    // An empty body type still sends "{}", and a 204 comes back as an empty string without an
    // error.
    server.route("POST", "/v1/empty", Response{.status = 204});
    EXPECT_EQ(await(Access::post(client, "/v1/empty", EmptyBody{}, "POST")), "");
    EXPECT_EQ(server.requests().at(1).body, "{}");
}

TEST_F(APIClientServerTest, BodyThatCannotBeEncodedSendsNothing)
{
    server.route("POST", "/v1/health", Response{});
    // HealthResponse serves as a body here only because it holds one string. 0x28 cannot follow
    // 0xC3 in UTF-8, so encoding throws before a request is made.
    const HealthResponse notText{.status = std::string("\xc3\x28", 2)};
    EXPECT_THROW(await(Access::post(client, "/v1/health", notText, "POST")), nlohmann::json::exception);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(APIClientServerTest, RejectedStatusIsLoggedWholeAndDescribedShort)
{
    struct Case {
        int status;
        std::string body;
        std::string logLine;
        std::string description;
    };
    // 251 characters, of which the first 200 are kept: 150 times a and 50 times b. The kept part
    // is plain ASCII, so substr, which counts bytes, cuts at the same place.
    const std::string longBody = std::string(150, 'a') + std::string(100, 'b') + "é";
    const std::string emoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one family: one character
    std::string manyEmoji;
    // The limit counts characters as a reader sees them. One family takes 18 bytes, so 200 of them
    // are 3600 bytes and only the 201st is cut; counting bytes or code points would split the text
    // much earlier.
    for (int i = 0; i < 201; ++i) {
        manyEmoji += emoji;
    }
    std::string firstEmoji;
    for (int i = 0; i < 200; ++i) {
        firstEmoji += emoji;
    }
    // The log line and the error text agree except for an empty body, where the log keeps "HTTP
    // 503: " and the error names only the status. 302 is refused like the 4xx and 5xx codes.
    const std::vector<Case> cases{
        {500, "<html>Internal Server Error</html>", "[APIClient] HTTP 500: <html>Internal Server Error</html>",
         "HTTP 500: <html>Internal Server Error</html>"},
        {400, longBody, "[APIClient] HTTP 400: " + longBody.substr(0, 200), "HTTP 400: " + longBody.substr(0, 200)},
        {429, manyEmoji, "[APIClient] HTTP 429: " + firstEmoji, "HTTP 429: " + firstEmoji},
        {503, "", "[APIClient] HTTP 503: ", "HTTP error: 503"},
        {503, std::string("\xff\xfe\xfd", 3), "[APIClient] HTTP 503: no body", "HTTP 503: no body"},
        {302, "moved", "[APIClient] HTTP 302: moved", "HTTP 302: moved"},
    };
    for (const auto& c : cases) {
        server.route("GET", "/v1/fail", Response{.status = c.status, .body = c.body});
        // Renewed for each case so that exactly one expected line is compared.
        const platform::ConsoleCapture console;
        const APIError error = apiErrorOf([&] { await(Access::get(client, "/v1/fail")); });
        EXPECT_EQ(error.kind(), APIError::Case::httpError);
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(std::string(error.what()), c.description) << c.status;
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.logLine}) << c.status;
    }
}

TEST_F(APIClientServerTest, NoContentIsSuccessButNotADocument)
{
    server.route("GET", "/v1/nothing", Response{.status = 204});
    // get judges only the status, so 204 passes; the failure comes when the caller asks for a
    // document.
    const auto body = await(Access::get(client, "/v1/nothing"));
    EXPECT_EQ(body, "");
    EXPECT_THROW(WireJson::parseObject(body).get<HealthResponse>(), nlohmann::json::exception);
}

TEST_F(APIClientServerTest, InvalidJsonOnSuccessIsADecodingErrorForTheCaller)
{
    // The closing brace is missing. get returns the text unparsed, and the JSON exception arises
    // in the caller's decoding step.
    server.route("GET", "/v1/health", Response{.body = "{\"status\": \"ok\""});
    const auto body = await(Access::get(client, "/v1/health"));
    EXPECT_THROW(WireJson::parseObject(body).get<HealthResponse>(), nlohmann::json::exception);
}

TEST_F(APIClientServerTest, GetWithCodeLeavesTheStatusToTheCaller)
{
    server.route("GET", "/v1/weekly/latest", Response{.status = 204});
    server.route("GET", "/v1/broken", Response{.status = 500, .body = "oops"});
    const platform::ConsoleCapture console;
    EXPECT_EQ(await(Access::getWithCode(client, "/v1/weekly/latest")), (std::pair<std::string, int>{"", 204}));
    // The 500 that get would log and throw is returned here as a plain value, which lets a caller
    // give single codes their own meaning.
    EXPECT_EQ(await(Access::getWithCode(client, "/v1/broken")), (std::pair<std::string, int>{"oops", 500}));
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(APIClientServerTest, TransportFailuresPassThroughUnlogged)
{
    std::unique_ptr<APIClient> offline;
    {
        // The address is taken while the server runs, and the server is destroyed at the end of
        // this block, so the later call finds nobody listening. The client sits behind a pointer
        // because it must outlive the block.
        const platform::HttpTestServer gone;
        offline = std::make_unique<APIClient>(gone.baseURL(), "t");
    }
    const platform::ConsoleCapture console;
    try {
        await(Access::get(*offline, "/v1/health"));
        FAIL() << "expected a transport error";
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.code(), platform::HttpError::Code::cannotConnectToHost);
    }
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(APIClientServerTest, DroppedConnectionMidBodyIsATransportError)
{
    // The connection ends after 1000 of 200000 bytes; the part already received must not be handed
    // back as a body.
    server.route("GET", "/v1/big", Response{.body = std::string(200000, '{'), .dropAfterBytes = 1000});
    EXPECT_THROW(await(Access::get(client, "/v1/big")), platform::HttpError);
}

TEST_F(APIClientServerTest, CancelledCallEndsAtOnce)
{
    server.route("GET", "/v1/hang", Response{.holdUntil = std::make_shared<platform::HttpTestServer::Gate>()});
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, Access::get(client, "/v1/hang"));
    executor.runUntilIdle();
    // Waiting until the server has the request ensures that the cancellation hits a transfer in
    // progress and not one still to be started.
    server.waitForRequests(1);
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), platform::CancellationError);
}

// The blocking pool busy with file or keyring work delays no request: transfers never run there.
TEST_F(APIClientServerTest, CallsNeedNoThreadOfTheBlockingPool)
{
    server.route("GET", "/v1/health", Response{.body = R"({"status":"ok"})"});
    // Keeps the shared pool occupied until the test ends. If a transfer needed one of its threads,
    // the 30-second limit below would turn the endless wait into a failure.
    const testsupport::HeldPool held(platform::ThreadPool::shared());
    EXPECT_EQ(await(platform::withTimeout(30s, Access::get(client, "/v1/health"))), R"({"status":"ok"})");
}

TEST_F(APIClientServerTest, OneClientServesConcurrentCalls)
{
    server.route("GET", "/v1/health", Response{.body = R"({"status":"ok"})"});
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i) {
        // Each call blocks in await on its own thread while all eight share the one client without
        // a lock.
        calls.push_back(std::async(std::launch::async, [&] { return await(Access::get(client, "/v1/health")); }));
    }
    for (auto& call : calls) {
        // get() also rethrows an exception from its thread, so a failed call is not lost.
        EXPECT_EQ(call.get(), R"({"status":"ok"})");
    }
}

TEST(APIErrorText, FixedDescriptions)
{
    EXPECT_STREQ(APIError::invalidResponse().what(), "Invalid server response");
    EXPECT_STREQ(APIError::conflict().what(), "Config changed on another device \u2014 refresh to see latest");
    EXPECT_STREQ(APIError::httpError(404, "Not Found").what(), "HTTP 404: Not Found");
    // With an empty text only the status is named, and a number outside the usual HTTP range is
    // printed as given.
    EXPECT_STREQ(APIError::httpError(1000, "").what(), "HTTP error: 1000");
}

} // namespace
} // namespace tarnwell
