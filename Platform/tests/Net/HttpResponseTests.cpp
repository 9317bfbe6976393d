#include "Platform/Net/HttpResponse.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Only a body that a cut connection leaves looking whole counts as close-delimited: the loopback
// server speaks HTTP/1.1 only, so the protocol version is given here as libcurl reports it.
TEST(HttpResponseTests, OnlyAnHttp1BodyEndedByTheConnectionsCloseIsCloseDelimited)
{
    const struct {
        int httpVersion;
        HttpHeaders headers;
        bool closeDelimited;
        const char* reason;
    } cases[] = {
        {1, {}, true, "HTTP/1.x without length or chunks: the close is the only end"},
        {1, {{"Content-Length", "10"}}, false, "HTTP/1.x with an announced length"},
        {1, {{"Transfer-Encoding", "Chunked"}}, false, "HTTP/1.x chunked, in any case: the last chunk ends it"},
        {1, {{"Transfer-Encoding", "gzip"}}, true, "HTTP/1.x with another coding only"},
        {2, {}, false, "an HTTP/2 stream ends explicitly, with or without a length"},
        {3, {}, false, "an HTTP/3 stream too"},
    };
    for (const auto& c : cases) {
        const HttpResponse response{.status = 200, .headers = c.headers, .httpVersion = c.httpVersion};
        EXPECT_EQ(isCloseDelimited(response), c.closeDelimited) << c.reason;
    }
}

} // namespace
} // namespace platform
