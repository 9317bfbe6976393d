#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Net/HttpHeaders.hpp"
#include "TestSupport/Gate.hpp"

namespace httplib {
class Server;
}

namespace platform {

// A scripted HTTP server on 127.0.0.1 at a free port, for tests that talk to it over real sockets.
// Routes answer by exact method and path (unrouted requests get 404); every request is recorded.
// Responses can be held until the test opens a gate, paused mid-body, or cut off mid-body; nothing
// waits on the wall clock. The destructor opens every gate and stops the server.
class HttpTestServer {
public:
    // A latch the test opens; a response held on it waits until then (or until the server stops).
    using Gate = testsupport::Gate;

    // One part of a multipart/form-data body, as the server's own parser read it.
    struct FormPart {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;

        friend bool operator==(const FormPart&, const FormPart&) = default;
    };

    struct RecordedRequest {
        std::string method;
        std::string path;   // percent-decoded
        std::string target; // as sent: encoded path and query
        std::string query;  // encoded, without "?"; empty when none
        HttpHeaders headers;
        std::string body;                // empty for a multipart/form-data body, which arrives parsed in formParts
        std::vector<FormPart> formParts; // ordered by part name
        int remotePort = 0;
    };

    struct Response {
        int status = 200;
        HttpHeaders headers; // "Content-Type" defaults to text/plain; Content-Length is computed
        std::string body;
        // Nothing is sent until this gate opens.
        std::shared_ptr<Gate> holdUntil;
        // The first `pauseAfterBytes` bytes of the body go out, then the rest waits for `resumeGate`.
        std::optional<std::size_t> pauseAfterBytes;
        std::shared_ptr<Gate> resumeGate;
        // The full length is announced but the connection closes after this many body bytes.
        std::optional<std::size_t> dropAfterBytes;
        // No length is announced and the body is not chunked: the connection closes after this many
        // bytes of `body`, which is all a client can take for the body's end.
        std::optional<std::size_t> closeWithoutLengthAfterBytes;
        // A flood: `body` repeated, sent chunked without a length, until this many bytes went out
        // or the client hung up.
        std::optional<std::size_t> floodBytes;
    };

    using Handler = std::function<Response(const RecordedRequest&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // baseURL() followed by `pathAndQuery`, which starts with "/".
    std::string url(const std::string& pathAndQuery) const;

    void route(const std::string& method, const std::string& path, Handler handler);
    void route(const std::string& method, const std::string& path, Response response);

    std::vector<RecordedRequest> requests() const;
    // Blocks until at least `count` requests have been recorded; returns the first `count`.
    std::vector<RecordedRequest> waitForRequests(std::size_t count) const;

    // Serves `content` honouring a "Range: bytes=N-" header of the request: 206 with Content-Range
    // from N, 416 when N is past the end, 200 with everything when there is no range.
    static Response rangeResponse(const RecordedRequest& request, const std::string& content);

private:
    Response respond(const RecordedRequest& request);
    void record(const RecordedRequest& request);
    // Waits on the gate unless the server is stopping; teardown opens every gate it has seen.
    void hold(const std::shared_ptr<Gate>& gate);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread listener_;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<std::shared_ptr<Gate>> gates_;
    bool stopping_ = false;
};

} // namespace platform
