/*
 * Answers HTTP requests on loopback from a table of scripted handlers, with one callback serving
 * the registered methods. That callback records the request, asks the matching route for a
 * response, waits on its gate if it has one, then picks how the body leaves: whole, paused or
 * dropped part way, ended by closing, or as a flood. The accept loop runs on a listener thread and
 * hands each connection to a thread of its own. Those threads and the test share the requests,
 * routes, gates and stopping flag under one mutex. Teardown must open the gates before it stops
 * the server, since stopping joins the threads that wait on them.
 */
#include "TestSupport/HttpTestServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

HttpTestServer::RecordedRequest recordedFrom(const httplib::Request& request)
{
    HttpTestServer::RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    // A target of "/a?x=1" gives the query "x=1"; "/a" and "/a?" both leave it empty.
    if (const auto mark = request.target.find('?'); mark != std::string::npos) {
        recorded.query = request.target.substr(mark + 1);
    }
    for (const auto& [name, value] : request.headers) {
        recorded.headers.add(name, value);
    }
    recorded.body = request.body;
    for (const auto& [name, part] : request.files) {
        recorded.formParts.push_back(HttpTestServer::FormPart{
            .name = part.name, .filename = part.filename, .contentType = part.content_type, .content = part.content});
    }
    recorded.remotePort = request.remote_port;
    return recorded;
}

// Serves [offset, end) of the body in chunks, stopping at the pause point once until the gate
// opens and closing the connection at the drop point.
class BodyProvider {
public:
    // The library keeps the provider in a std::function, which may copy it, so the body sits
    // behind a shared pointer and copies share one string.
    BodyProvider(std::string body, std::optional<std::size_t> pauseAt, std::function<void()> waitForResume,
                 std::optional<std::size_t> dropAt)
        : body_(std::make_shared<const std::string>(std::move(body))),
          pauseAt_(pauseAt),
          waitForResume_(std::move(waitForResume)),
          dropAt_(dropAt)
    {
    }

    // The library calls this again with the offset reached so far, and a false return makes it
    // close the connection. With a body of 100000 bytes and a pause at 70000, the writes are 65536
    // and 4464 bytes, then the wait, then 30000.
    bool operator()(std::size_t offset, std::size_t, httplib::DataSink& sink) const
    {
        // Tested before the pause, so a drop at or before the pause point closes without waiting.
        // It also keeps the subtraction below from wrapping, as the offset is then less than the
        // limit set by the drop.
        if (dropAt_ && offset >= *dropAt_) {
            return false;
        }
        // Equality is enough because no chunk crosses the pause point: the limit below ends one
        // exactly there. Each write moves the offset on, so the wait happens once.
        if (pauseAt_ && offset == *pauseAt_ && waitForResume_) {
            waitForResume_();
        }
        std::size_t limit = body_->size();
        if (dropAt_) {
            limit = std::min(limit, *dropAt_);
        }
        if (pauseAt_ && offset < *pauseAt_) {
            limit = std::min(limit, *pauseAt_);
        }
        const std::size_t count = std::min(limit - offset, kChunkSize);
        return sink.write(body_->data() + offset, count);
    }

private:
    std::shared_ptr<const std::string> body_;
    std::optional<std::size_t> pauseAt_;
    std::function<void()> waitForResume_;
    std::optional<std::size_t> dropAt_;
};

// Repeats a pattern in chunks up to a total, announcing no length.
class FloodProvider {
public:
    FloodProvider(const std::string& pattern, std::size_t total) : total_(total)
    {
        // An empty pattern would never fill the chunk, and the loop below would not end.
        const std::string unit = pattern.empty() ? std::string(1, 'x') : pattern;
        auto chunk = std::make_shared<std::string>();
        // The chunk holds whole units only, so the pattern runs on unbroken from one write to the
        // next. "abc" gives 21846 units, 65538 bytes, slightly over kChunkSize.
        while (chunk->size() < kChunkSize) {
            chunk->append(unit);
        }
        chunk_ = std::move(chunk);
    }

    bool operator()(std::size_t offset, httplib::DataSink& sink) const
    {
        if (offset >= total_) {
            // Ends the chunked body properly, so the client sees a complete response rather than a
            // broken connection.
            sink.done();
            return true;
        }
        return sink.write(chunk_->data(), std::min(chunk_->size(), total_ - offset));
    }

private:
    std::shared_ptr<const std::string> chunk_;
    std::size_t total_;
};

// Gives the first byte and, when named, the last: "bytes=5-9" gives 5 and 9, "bytes=5-" gives 5
// and no last. Anything it cannot read gives nothing, which rangeResponse answers with the whole
// content.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parseRange(const std::string& header)
{
    if (!header.starts_with("bytes=")) {
        return std::nullopt;
    }
    const auto dash = header.find('-');
    // 6 is the length of "bytes=", so a dash there means a suffix range such as "bytes=-5", which
    // has no first byte.
    if (dash == std::string::npos || dash == 6) {
        return std::nullopt;
    }
    // std::stoull throws both on text without a number and on one too large.
    try {
        const std::size_t first = std::stoull(header.substr(6, dash - 6));
        const std::string rest = header.substr(dash + 1);
        return std::pair{first, rest.empty() ? std::nullopt : std::optional<std::size_t>(std::stoull(rest))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Serves each connection on a thread of its own, so that a test may hold any number of requests on
// gates while others are still answered; threads that ended are joined as new ones start.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> serve) override
    {
        const std::lock_guard lock(mutex_);
        joinEnded();
        // Shared between the thread and its list entry, because entries move when the vector grows
        // or erases and the thread needs a flag that stays in place.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([serve = std::move(serve), ended] {
                                serve();
                                ended->store(true);
                            }),
                            ended});
    }

    void shutdown() override
    {
        // The list is taken out under the lock and joined outside it. Each join lasts until its
        // connection has been served, so a gate still closed would block here.
        std::vector<Connection> threads;
        {
            const std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (Connection& connection : threads) {
            connection.thread.join();
        }
    }

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    // The caller holds mutex_. The flag is set as a thread's last step, so joining a thread marked
    // as ended hardly waits, and connections still being served are left alone.
    void joinEnded()
    {
        std::erase_if(threads_, [](Connection& connection) {
            if (!connection.ended->load()) {
                return false;
            }
            connection.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<Connection> threads_;
};

} // namespace

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>())
{
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        // The library would cut the scripted body by a Range header on its own; scripts decide that
        // themselves (rangeResponse), so the parsed ranges are dropped. The request object is the
        // library's own mutable local.
        const_cast<httplib::Request&>(request).ranges.clear();
        const RecordedRequest recorded = recordedFrom(request);
        // Recorded before any hold, so a test can see through waitForRequests that a request
        // arrived while its response is still held back.
        record(recorded);
        Response scripted = respond(recorded);
        hold(scripted.holdUntil);
        response.status = scripted.status;
        const std::string contentType = scripted.headers.value("Content-Type").value_or("text/plain");
        for (const auto& [name, value] : scripted.headers.fields()) {
            // The content type goes to the library with the body, and the library works out the
            // length; copying either here would send it twice or contradict the body.
            if (!HttpHeaders::namesEqual(name, "Content-Type") && !HttpHeaders::namesEqual(name, "Content-Length")) {
                response.set_header(name, value);
            }
        }
        // The body modes are tried in order and the first one set wins: flood, then close without
        // length, then pause or drop.
        if (scripted.floodBytes) {
            response.set_chunked_content_provider(contentType, FloodProvider(scripted.body, *scripted.floodBytes));
            return;
        }
        if (scripted.closeWithoutLengthAfterBytes) {
            const auto end = std::min(*scripted.closeWithoutLengthAfterBytes, scripted.body.size());
            response.set_content_provider(
                contentType, [body = scripted.body.substr(0, end)](std::size_t offset, httplib::DataSink& sink) {
                    // Refusing to go on closes the connection, announcing nothing.
                    return offset < body.size() && sink.write(body.data() + offset, body.size() - offset);
                });
            return;
        }
        if (!scripted.pauseAfterBytes && !scripted.dropAfterBytes) {
            response.set_content(scripted.body, contentType);
            return;
        }
        // Read before the body is moved into the provider below.
        const auto size = scripted.body.size();
        // A pause without a resume gate does not block, since hold returns at once on a null gate.
        auto resume = [this, gate = scripted.resumeGate] { hold(gate); };
        response.set_content_provider(size, contentType,
                                      BodyProvider(std::move(scripted.body), scripted.pauseAfterBytes,
                                                   std::move(resume), scripted.dropAfterBytes));
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Patch(".*", handle);
    server_->Delete(".*", handle);
    server_->Options(".*", handle);

    // The library takes ownership of the queue and calls its shutdown when the accept loop ends.
    server_->new_task_queue = [] { return new ThreadPerConnection(); };
    // Headers and body leave in separate writes; without this each response would wait for the
    // client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Binding here rather than on the listener thread makes the port known once construction ends,
    // and lets a failure throw before there is a thread to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("HttpTestServer: cannot bind 127.0.0.1");
    }
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so teardown must not start before it does.
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

HttpTestServer::~HttpTestServer()
{
    {
        const std::lock_guard lock(mutex_);
        // Set under the same lock that hold takes: a request either registered its gate earlier
        // and has it opened here, or comes later, sees the flag and opens the gate itself.
        stopping_ = true;
        for (const auto& gate : gates_) {
            gate->open();
        }
    }
    server_->stop();
    // Returns after the connection threads have been joined too, so no handler still uses this
    // object when its members go.
    listener_.join();
}

std::string HttpTestServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpTestServer::url(const std::string& pathAndQuery) const
{
    return baseURL() + pathAndQuery;
}

void HttpTestServer::route(const std::string& method, const std::string& path, Handler handler)
{
    const std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void HttpTestServer::route(const std::string& method, const std::string& path, Response response)
{
    // Each request gets a copy of the response, but the copies share its gates, so a gate opened
    // once no longer holds later requests.
    route(method, path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

std::vector<HttpTestServer::RecordedRequest> HttpTestServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<HttpTestServer::RecordedRequest> HttpTestServer::waitForRequests(std::size_t count) const
{
    std::unique_lock lock(mutex_);
    // There is no time limit: if fewer requests ever arrive, this blocks for good.
    recorded_.wait(lock, [&] { return requests_.size() >= count; });
    return {requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(count)};
}

void HttpTestServer::record(const RecordedRequest& request)
{
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    recorded_.notify_all();
}

HttpTestServer::Response HttpTestServer::respond(const RecordedRequest& request)
{
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        // The library passes HEAD requests to the GET callback, so they are answered by the GET
        // route, though recorded as HEAD.
        const auto method = request.method == "HEAD" ? std::string("GET") : request.method;
        const auto found = routes_.find({method, request.path});
        if (found == routes_.end()) {
            return Response{.status = 404, .body = "no route for " + request.method + " " + request.path};
        }
        // Copied so that it runs without the lock: a handler may then call route() or requests()
        // on this server, and a slow one does not hold up other connections.
        handler = found->second;
    }
    return handler(request);
}

void HttpTestServer::hold(const std::shared_ptr<Gate>& gate)
{
    if (!gate) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            gate->open();
        } else {
            gates_.push_back(gate);
        }
    }
    // Waits outside the lock, or the destructor could not take the mutex to open this very gate.
    gate->wait();
}

HttpTestServer::Response HttpTestServer::rangeResponse(const RecordedRequest& request, const std::string& content)
{
    const auto header = request.headers.value("Range");
    const auto range = header ? parseRange(*header) : std::nullopt;
    if (!range) {
        return Response{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = content};
    }
    const auto [first, last] = *range;
    // Empty content ends here for any range, as 0 >= 0, so the size minus one below cannot wrap.
    if (first >= content.size()) {
        return Response{
            .status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(content.size())}}, .body = ""};
    }
    // Both ends of a range are inclusive. For 10 bytes of content, "bytes=4-" and "bytes=4-100"
    // both end at 9 and give 6 bytes under "bytes 4-9/10".
    const std::size_t end = std::min(last.value_or(content.size() - 1), content.size() - 1);
    return Response{.status = 206,
                    .headers = {{"Content-Type", "application/octet-stream"},
                                {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                                                      std::to_string(content.size())}},
                    .body = content.substr(first, end - first + 1)};
}

} // namespace platform
