// The certificates that vouch for servers are read from their file once and kept for every later
// connection, whichever client makes it, against a real TLS server (nghttpd): read and parsed for
// each connection, they cost the transfer thread tens of milliseconds a connection.
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/Http2TestServer.hpp"
#include "TestSupport/TestFiles.hpp"

namespace platform {
namespace {

class HttpClientTrustStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
        testsupport::writeFile(server.documents() / "a.txt", "A");
    }

    // The status a client of its own that trusts `certificates` gets from `url`; throws HttpError
    // when no answer arrives.
    static int statusFor(const std::filesystem::path& certificates, const std::string& url)
    {
        const HttpClient client(HttpSessionConfiguration{.certificateAuthorities = certificates});
        return client.send(HttpRequest{.url = url}).status;
    }

    testing::Http2TestServer server;
};

TEST_F(HttpClientTrustStore, IsReadOnceForEveryLaterConnection)
{
    const TemporaryDirectory folder("trust-store");
    const auto trusted = folder / "trusted.pem";
    std::filesystem::copy_file(server.certificate(), trusted);
    ASSERT_EQ(statusFor(trusted, server.url("a.txt")), 200) << server.log();

    std::filesystem::remove(trusted);
    try {
        EXPECT_EQ(statusFor(trusted, server.url("a.txt")), 200);
    } catch (const HttpError& error) {
        FAIL() << "a new connection read the file again: " << error.what();
    }
}

TEST_F(HttpClientTrustStore, AnotherFileIsAStoreOfItsOwn)
{
    testing::Http2TestServer stranger;
    if (stranger.skipReason()) GTEST_SKIP() << *stranger.skipReason();
    ASSERT_EQ(statusFor(server.certificate(), server.url("a.txt")), 200) << server.log();
    try {
        statusFor(stranger.certificate(), server.url("a.txt"));
        FAIL() << "trusted by the store kept for another file";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpError::Code::serverCertificateUntrusted) << error.what();
    }
}

} // namespace
} // namespace platform
