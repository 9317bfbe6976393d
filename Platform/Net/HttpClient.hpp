#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "Platform/Net/HttpDownloadOptions.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/HttpRequest.hpp"
#include "Platform/Net/HttpResponse.hpp"
#include "Platform/Net/HttpSessionConfiguration.hpp"

namespace platform {

// HTTP(S) over libcurl. One client is one session: its requests share a connection cache, DNS
// cache and TLS sessions, so repeated calls to one host reuse connections. Any number of threads
// may call one client at once. Every call blocks its thread until the transfer ends; a stop
// request on the token ends it at once with HttpError::Code::cancelled.
class HttpClient {
public:
    explicit HttpClient(HttpSessionConfiguration configuration = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The final response whatever its status; throws HttpError when no response arrived.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;

    // Streams a 2xx body into `destination` (the returned body is then empty). Any other status
    // leaves the file untouched and returns the body in memory. With `resume`, a file already there
    // is continued from its size when the server answers 206, and rewritten when it answers 200.
    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                          const HttpDownloadOptions& options = {}, std::stop_token stop = {}) const;

    const HttpSessionConfiguration& configuration() const { return configuration_; }

private:
    struct Share;

    HttpSessionConfiguration configuration_;
    std::unique_ptr<Share> share_;
};

} // namespace platform
