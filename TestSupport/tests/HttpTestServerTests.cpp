/*
 * Checks the HTTP test server through a real client and, for ranges, through rangeResponse()
 * alone. Where a response is held, the client sends from a second thread while the test thread
 * waits for the request to be recorded, then lets the response go by opening the gate or
 * destroying the server. Only after that is the client's result collected.
 */
#include "TestSupport/HttpTestServer.hpp"

#include <gtest/gtest.h>

#include <future>

#include "Platform/Net/HttpClient.hpp"

namespace platform {
namespace {

using Response = HttpTestServer::Response;

TEST(HttpTestServerTests, RecordsHeadersAndGatesReleaseHeldResponses) {
    HttpTestServer server;
    HttpClient client;
    const auto gate = std::make_shared<HttpTestServer::Gate>();
    server.route("POST", "/held", Response{.status = 202, .body = "released", .holdUntil = gate});
    auto call = std::async(std::launch::async, [&] {
        return client.send(HttpRequest{.method = "POST",
                                       .url = server.url("/held?x=1"),
                                       .headers = {{"X-Trace", "abc"}},
                                       .body = "payload"});
    });
    const auto recorded = server.waitForRequests(1).at(0);
    // These checks must not return early: the gate would stay shut while the future's destructor
    // waits for the send to finish.
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, "/held");
    EXPECT_EQ(recorded.query, "x=1");
    // Sent as X-Trace, so the lookup has to ignore case.
    EXPECT_EQ(recorded.headers.value("x-trace"), "abc");
    EXPECT_EQ(recorded.body, "payload");
    gate->open();
    const auto response = call.get();
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.body, "released");
}

TEST(HttpTestServerTests, DestroyingTheServerReleasesAHeldResponse) {
    HttpClient client;
    auto server = std::make_unique<HttpTestServer>();
    server->route("GET", "/hang", Response{.holdUntil = std::make_shared<HttpTestServer::Gate>()});
    // The URL is copied into the lambda beforehand, so the second thread never touches `server`
    // while it is being destroyed.
    auto call = std::async(std::launch::async, [&, url = server->url("/hang")] {
        try {
            return client.send(HttpRequest{.url = url}).status;
        } catch (const HttpError&) {
            return -1;
        }
    });
    // Without this wait the server could go before the request reached it, and no response would
    // be held.
    server->waitForRequests(1);
    server.reset();
    const int outcome = call.get();
    // Either ending will do, a response or an HttpError; what counts is that get() returns.
    EXPECT_TRUE(outcome == 200 || outcome == -1) << outcome;
}

TEST(HttpTestServerTests, RangeResponseServesTheRequestedTail) {
    HttpTestServer::RecordedRequest request;
    EXPECT_EQ(HttpTestServer::rangeResponse(request, "0123456789").status, 200);
    request.headers.set("Range", "bytes=4-");
    const auto partial = HttpTestServer::rangeResponse(request, "0123456789");
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.body, "456789");
    // Offsets are inclusive: 4 to 9 are the last six of ten bytes.
    EXPECT_EQ(partial.headers.value("Content-Range"), "bytes 4-9/10");
    // The last byte is at offset 9, so 10 is the first start that cannot be served.
    request.headers.set("Range", "bytes=10-");
    EXPECT_EQ(HttpTestServer::rangeResponse(request, "0123456789").status, 416);
}

} // namespace
} // namespace platform
