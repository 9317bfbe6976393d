// The certificates that vouch for servers are read from their file once and kept for every later
// connection, whichever client makes it, against a real TLS server (nghttpd): read and parsed for
// each connection, they cost the transfer thread tens of milliseconds a connection. Where the
// system has no bundle file to read, its folder of hashed certificates vouches instead.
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

    // The status a client of its own made with `configuration` gets from the server; throws
    // HttpError when no answer arrives.
    int statusWith(const HttpSessionConfiguration& configuration) const
    {
        const HttpClient client(configuration);
        return client.send(HttpRequest{.url = server.url("a.txt")}).status;
    }

    testing::Http2TestServer server;
};

TEST_F(HttpClientTrustStore, IsReadOnceForEveryLaterConnection)
{
    const TemporaryDirectory folder("trust-store");
    const auto configured = folder / "configured.pem";
    const auto bundle = folder / "ca-certificates.crt";
    const struct {
        const char* reason;
        std::filesystem::path file;
        HttpSessionConfiguration configuration;
    } cases[] = {
        {"a file configured", configured, {.certificateAuthorities = configured}},
        // Every installed copy's case; the folder beside the bundle would have libcurl read the
        // bundle for each connection.
        {"no file configured: the system's bundle, its folder beside it",
         bundle,
         {.systemTrustStore = SystemTrustStore{.bundle = bundle, .folder = server.certificateFolder()}}},
    };
    for (const auto& [reason, file, configuration] : cases) {
        SCOPED_TRACE(reason);
        std::filesystem::copy_file(server.certificate(), file);
        ASSERT_EQ(statusWith(configuration), 200) << server.log();

        testsupport::writeFile(file, ""); // read again, it would trust nothing
        try {
            EXPECT_EQ(statusWith(configuration), 200);
        } catch (const HttpError& error) {
            ADD_FAILURE() << "a new connection read the file again: " << error.what();
        }
    }
}

TEST_F(HttpClientTrustStore, TheSystemsFolderVouchesWhereItsBundleIsMissing)
{
    const TemporaryDirectory folder("trust-store");
    const SystemTrustStore system{.bundle = folder / "ca-certificates.crt", .folder = server.certificateFolder()};
    try {
        EXPECT_EQ(statusWith({.systemTrustStore = system}), 200);
    } catch (const HttpError& error) {
        FAIL() << "the folder was not read: " << error.what();
    }
}

TEST_F(HttpClientTrustStore, AnotherFileIsAStoreOfItsOwn)
{
    testing::Http2TestServer stranger;
    if (stranger.skipReason()) GTEST_SKIP() << *stranger.skipReason();
    ASSERT_EQ(statusWith({.certificateAuthorities = server.certificate()}), 200) << server.log();
    try {
        statusWith({.certificateAuthorities = stranger.certificate()});
        FAIL() << "trusted by the store kept for another file";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpError::Code::serverCertificateUntrusted) << error.what();
    }
}

} // namespace
} // namespace platform
