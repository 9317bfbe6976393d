// The client against a real HTTP/2 server (nghttpd over TLS, trusting its test certificate): the
// version reported is the one the answer came in, so a body sent without a Content-Length, which
// its stream's end delimits, is not taken for one that only a closing connection ended.
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/Http2TestServer.hpp"
#include "TestSupport/TestFiles.hpp"

namespace platform {
namespace {

TEST(HttpClientOverHttp2, ABodyWithoutContentLengthIsDelimitedByItsStream)
{
    testing::Http2TestServer server;
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    std::string body(200'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) % 251);
    testsupport::writeFile(server.documents() / "model.bin", body);
    const HttpClient client(HttpSessionConfiguration{.certificateAuthorities = server.certificate()});
    const HttpRequest request{.url = server.url("model.bin")};
    const TemporaryDirectory folder("http2-download");

    const struct {
        const char* call;
        HttpResponse response;
    } cases[] = {
        {"send", client.send(request)},
        {"download", client.download(request, folder / "model.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.response.status, 200) << server.log();
        EXPECT_FALSE(c.response.headers.contains("Content-Length")) << "nghttpd is told to send none";
        EXPECT_EQ(c.response.httpVersion, 2) << server.log();
        EXPECT_FALSE(isCloseDelimited(c.response));
    }
    EXPECT_EQ(cases[0].response.body, body);
    EXPECT_EQ(testsupport::readFile(folder / "model.bin"), body);
}

} // namespace
} // namespace platform
