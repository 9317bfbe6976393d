#pragma once

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::testing {

// nghttpd (Debian's nghttp2-server) serving a folder over HTTP/2 and TLS on loopback for one test,
// with a certificate for 127.0.0.1 made for it by openssl, and every body sent without a
// Content-Length, so that only the stream's end tells where a body ends. Stopped by process id
// when the object goes. skipReason() is set where the machine cannot run it.
class Http2TestServer {
public:
    Http2TestServer();
    ~Http2TestServer();
    Http2TestServer(const Http2TestServer&) = delete;
    Http2TestServer& operator=(const Http2TestServer&) = delete;

    const std::optional<std::string>& skipReason() const { return skipReason_; }
    // A file written here is served at url(its name).
    std::filesystem::path documents() const { return folder_ / "documents"; }
    std::string url(const std::string& name) const;
    // The certificate to trust (HttpSessionConfiguration::certificateAuthorities).
    std::filesystem::path certificate() const { return folder_ / "certificate.pem"; }
    // A folder holding certificate() under its subject's hash, as the system's folder of
    // certificates holds each of its own (SystemTrustStore::folder).
    std::filesystem::path certificateFolder() const { return folder_ / "authorities"; }
    // What the server printed: the frames it exchanged, for a failure message.
    std::string log() const;

private:
    bool makeCertificate();
    bool makeCertificateFolder();
    void start();
    void drain(int output);

    TemporaryDirectory folder_{"http2-server"};
    std::optional<std::string> skipReason_;
    pid_t pid_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    std::string log_;
    std::jthread reader_;
};

} // namespace platform::testing
