#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "Platform/Net/HttpConnectionShare.hpp"
#include "Platform/Net/HttpDownloadOptions.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/HttpRequest.hpp"
#include "Platform/Net/HttpResponse.hpp"
#include "Platform/Net/HttpSessionConfiguration.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/Task.hpp"

namespace platform {

class HttpTransferRegistry;

// HTTP(S) over libcurl. One client is one session: its requests share a connection cache, DNS
// cache and TLS sessions, so repeated calls to one host reuse connections. Any number of threads
// may call one client at once. Every transfer runs on the process's one HttpTransferLoop thread:
// fetch() and fetchDownload() are awaited and hold no thread while they wait, while send() and
// download() block their caller until the transfer ends; a stop request on the token ends it at
// once with platform::CancellationError. The time-outs are kept on `clock`, which must outlive the
// client, as must the executors its awaited calls run on: destroying the client ends its transfers
// in flight (their callers get CancellationError) and returns once they have ended.
class HttpClient {
public:
    explicit HttpClient(HttpSessionConfiguration configuration = {}, Clock& clock = SystemClock::shared());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The final response whatever its status; throws HttpError when no response arrived, or
    // CancellationError once `stop` is requested.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;

    // As send(), awaited: resumes on the task's executor with the final response, or throws
    // HttpError when no response arrived. Cancelling the task ends the wait at once with
    // CancellationError and the transfer soon after. The client must outlive the task's start.
    Task<HttpResponse> fetch(HttpRequest request) const;

    // Streams a 2xx body into `destination` (the returned body is then empty). Any other status
    // leaves the file untouched and returns the body in memory, bounded as for `send` (to 1 MB when
    // the request sets no bound: such a body is an error page, never the file). Without `resume` the body goes to a
    // temporary name beside `destination` and replaces it only once complete: a failed transfer
    // leaves an existing file as it was. With `resume`, the file is continued from its size when the
    // server answers 206 with exactly the range asked for and as many bytes as that range holds, and
    // rewritten in place when it answers 200; a transfer cut after some bytes (a continuation too) keeps them. Throws
    // HttpError: badServerResponse for any other 206 (a resumed file keeps its old bytes; a 206
    // holding the whole file is taken only when no range was asked), cannotWriteToFile (also when
    // the body would leave less than options.keepFree free), and the errors of `send`. A complete
    // file is flushed to disk, and so is the rename of a temporary one. The file's work and
    // options.onProgress run on the calling thread while it waits.
    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                          const HttpDownloadOptions& options = {}, std::stop_token stop = {}) const;

    // As download(), awaited: no thread waits on the transfer. The file is written, its free space
    // checked, and the complete file flushed and put in place on `fileWork` (a blocking pool),
    // never on the transfer thread; a transfer whose writes fall behind pauses until they catch
    // up, holding no other. options.onProgress runs on the task's executor. Resumes there with the
    // response, or throws as download() does. Cancelling the task ends the wait at once with
    // CancellationError, and the transfer and its progress soon after (see
    // options.discardWhenAbandoned). The client must outlive the task's start.
    Task<HttpResponse> fetchDownload(HttpRequest request, std::filesystem::path destination,
                                     HttpDownloadOptions options, Executor& fileWork) const;

    const HttpSessionConfiguration& configuration() const { return configuration_; }

private:
    HttpSessionConfiguration configuration_;
    Clock* clock_;
    std::unique_ptr<HttpTransferRegistry> transfers_;
    std::shared_ptr<const HttpConnectionShare> share_;
};

} // namespace platform
