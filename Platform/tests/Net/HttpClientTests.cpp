/*
 * Drives HttpClient against loopback servers and checks what the server received, what the caller
 * got back and how a transfer ends when it fails, times out or is stopped. A test sets up routes,
 * makes a call through send, download or an awaited fetch, then compares the result with the
 * requests the server recorded. Tests that act in the middle of a transfer first wait until the
 * server has the request or connection. Only then do they stop the call, move a manual clock or
 * destroy the client, so the outcome does not hang on thread timing.
 */
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
#include "TestSupport/HeldPool.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/SilentService.hpp"

#include <filesystem>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Response = HttpTestServer::Response;
using Gate = HttpTestServer::Gate;
using SteadyClock = std::chrono::steady_clock;

// Turns the HttpError thrown by the call into its code, so that a test can compare it in one line.
// Exceptions of other types are not caught here and fail the calling test.
HttpError::Code transportErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HttpError& error) {
        return error.code();
    }
    // FAIL() would not compile here, because it returns without a value. ADD_FAILURE records the
    // failure and lets the function go on to return a code.
    ADD_FAILURE() << "expected a transport error";
    return HttpError::Code::unknown;
}

// The threads this process runs now.
std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Runs `task` on `executor`, driven by this thread, until it ends.
template <class T>
T await(ManualExecutor& executor, Task<T> task)
{
    const auto handle = spawn(executor, std::move(task));
    // The task moves only while this thread runs the executor, so it is driven to its end before
    // get() is called. get() then returns the value or throws what ended the task.
    executor.runUntil([&] { return handle.isDone(); });
    return handle.get();
}

class HttpClientTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so requests() starts empty and index 0 is the
    // test's own first request. Members are destroyed in reverse order, so the client goes before
    // the server it talks to.
    HttpTestServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsStatusHeadersAndBody)
{
    struct Case {
        std::string method;
        std::optional<std::string> body;
        int status;
        std::string responseBody;
    };
    const std::vector<Case> cases{
        {"GET", std::nullopt, 200, R"({"status":"ok"})"},
        {"POST", R"({"a":1})", 201, "created"},
        {"PUT", R"({"b":2})", 200, "put"},
        {"PATCH", R"({"c":3})", 200, "patched"},
        {"DELETE", std::nullopt, 204, ""},
        {"POST", std::nullopt, 500, "<html><body>Internal Server Error</body></html>"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Each case has its own path and sends exactly one request, so the request recorded at
        // index i belongs to case i.
        const std::string path = "/case/" + std::to_string(i);
        server.route(
            c.method, path,
            Response{.status = c.status, .headers = {{"X-Reply", "r" + std::to_string(i)}}, .body = c.responseBody});
        HttpRequest request{.method = c.method, .url = server.url(path), .headers = {{"Authorization", "Bearer tok"}}};
        if (c.body) {
            request.body = c.body;
            request.headers.set("Content-Type", "application/json");
        }
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.status, c.status) << c.method;
        EXPECT_EQ(response.httpVersion, 1) << "the loopback server speaks HTTP/1.1";
        EXPECT_EQ(response.body, c.responseBody) << c.method;
        // The header was set as X-Reply and is looked up as x-reply, so this also checks that
        // names match whatever their letter case.
        EXPECT_EQ(response.headers.value("x-reply"), "r" + std::to_string(i)) << c.method;

        const auto recorded = server.requests().at(i);
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.path, path);
        EXPECT_EQ(recorded.headers.value("Authorization"), "Bearer tok");
        // A request without a body is recorded as an empty string, so nullopt and "" look alike
        // here. The Content-Type check below is the one that tells them apart.
        EXPECT_EQ(recorded.body, c.body.value_or(""));
        EXPECT_EQ(recorded.headers.value("Content-Type"),
                  c.body ? std::optional<std::string>("application/json") : std::nullopt);
    }
}

TEST_F(HttpClientTest, AddsNoContentTypeOrExpectOfItsOwn)
{
    server.route("POST", "/raw", Response{});
    const std::string bigBody(2 * 1024 * 1024, 'x'); // large enough for libcurl's automatic Expect
    client.send(HttpRequest{.method = "POST", .url = server.url("/raw"), .body = bigBody});
    const auto recorded = server.requests().at(0);
    // Left to itself, libcurl labels a POST body as a URL-encoded form, and for a large one it may
    // send Expect: 100-continue and wait for the go-ahead. Both headers have to be suppressed by
    // the client.
    EXPECT_FALSE(recorded.headers.contains("Content-Type"));
    EXPECT_FALSE(recorded.headers.contains("Expect"));
    EXPECT_EQ(recorded.body.size(), bigBody.size());
}

TEST_F(HttpClientTest, HeaderFieldsThatCouldSmuggleLinesAreRefusedBeforeSending)
{
    server.route("GET", "/x", Response{});
    // A line break in a value or name would start a new header line, a colon would end the name
    // early, and an empty name leaves no field at all. Each one must be refused as badURL.
    const std::vector<HttpHeaders::Field> bad{
        {"Authorization", "Bearer x\r\nX-Injected: 1"}, {"X-Bad\nName", "v"}, {"", "v"}, {"Bad:Name", "v"}};
    for (const auto& [name, value] : bad) {
        EXPECT_EQ(transportErrorOf([&] {
                      client.send(HttpRequest{.url = server.url("/x"), .headers = {{name, value}}});
                  }),
                  HttpError::Code::badURL)
            << name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, UnroutedPathIsAResponseNotAnError)
{
    const auto response = client.send(HttpRequest{.url = server.url("/nowhere")});
    EXPECT_EQ(response.status, 404);
}

TEST_F(HttpClientTest, BodiesArePassedAsBytes)
{
    // The length is given because the text holds a zero byte: built from the literal alone, the
    // string would end after its first two bytes.
    const std::string notUtf8("\xff\xfe\x00\x80 body", 9);
    server.route("POST", "/bytes", [](const HttpTestServer::RecordedRequest& request) {
        return Response{.status = 200, .body = request.body + request.body};
    });
    const auto response = client.send(HttpRequest{.method = "POST", .url = server.url("/bytes"), .body = notUtf8});
    EXPECT_EQ(response.body, notUtf8 + notUtf8);
}

TEST_F(HttpClientTest, ReceivesATenMegabyteBody)
{
    std::string big(10 * 1024 * 1024, '\0');
    // The repeating alphabet gives neighbouring bytes different values, so a piece lost or put in
    // the wrong place is likely to show, which a body of one repeated byte would hide.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    server.route("GET", "/big", Response{.body = big});
    const auto response = client.send(HttpRequest{.url = server.url("/big")});
    EXPECT_EQ(response.body.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two ten-megabyte strings.
    EXPECT_TRUE(response.body == big);
}

TEST_F(HttpClientTest, EncodedTargetReachesTheServerUnchanged)
{
    // The route is matched on the decoded path, while the target must arrive still encoded. The
    // query also keeps its escapes: decoding %26 would turn the single value x&y into two
    // parameters.
    server.route("GET", "/a b/é", Response{});
    client.send(HttpRequest{.url = server.url("/a%20b/%C3%A9?q=x%26y&z")});
    const auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.target, "/a%20b/%C3%A9?q=x%26y&z");
    EXPECT_EQ(recorded.path, "/a b/é");
    EXPECT_EQ(recorded.query, "q=x%26y&z");
}

TEST_F(HttpClientTest, FollowsRedirectsToTheFinalResponse)
{
    server.route("GET", "/old", Response{.status = 302, .headers = {{"Location", "/new"}}});
    server.route("GET", "/new", Response{.status = 200, .headers = {{"X-Final", "yes"}}, .body = "moved here"});
    const auto response = client.send(HttpRequest{.url = server.url("/old")});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "moved here");
    EXPECT_EQ(response.headers.value("X-Final"), "yes");
    // Location belongs to the 302 answer; finding it here would mean that headers of an earlier
    // hop leaked into the final response.
    EXPECT_FALSE(response.headers.contains("Location"));
}

TEST_F(HttpClientTest, RepeatedCallsReuseTheConnection)
{
    server.route("GET", "/ping", Response{.body = "pong"});
    for (int i = 0; i < 3; ++i) {
        client.send(HttpRequest{.url = server.url("/ping")});
    }
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    // A new connection would normally come from another client port, so equal ports show that the
    // first connection was kept and used again.
    EXPECT_EQ(recorded[0].remotePort, recorded[1].remotePort);
    EXPECT_EQ(recorded[1].remotePort, recorded[2].remotePort);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOutAtTheRequestTimeOut)
{
    // Nobody else holds this gate, so it is never opened and the time-out alone can end the call.
    server.route("GET", "/hang", Response{.holdUntil = std::make_shared<Gate>()});
    const auto start = SteadyClock::now();
    const auto code = transportErrorOf([&] { client.send(HttpRequest{.url = server.url("/hang"), .timeout = 300ms}); });
    const auto elapsed = SteadyClock::now() - start;
    EXPECT_EQ(code, HttpError::Code::timedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
}

TEST_F(HttpClientTest, StalledBodyTimesOutAfterDataStopsComing)
{
    // Ten of the 1000 bytes arrive before the pause. The answer has therefore begun, and it is the
    // silence after it that must trigger the time-out.
    server.route(
        "GET", "/stall",
        Response{.body = std::string(1000, 'x'), .pauseAfterBytes = 10, .resumeGate = std::make_shared<Gate>()});
    const auto code =
        transportErrorOf([&] { client.send(HttpRequest{.url = server.url("/stall"), .timeout = 300ms}); });
    EXPECT_EQ(code, HttpError::Code::timedOut);
}

TEST_F(HttpClientTest, ResourceTimeOutBoundsTheWholeTransfer)
{
    // The request time-out is set to 30 s so that it cannot be what ends the call within the 5 s
    // allowed below. Both limits report timedOut, so the detail text is checked to tell which one
    // fired.
    HttpClient bounded(HttpSessionConfiguration{.requestTimeout = 30s, .resourceTimeout = 300ms});
    server.route("GET", "/hang", Response{.holdUntil = std::make_shared<Gate>()});
    const auto start = SteadyClock::now();
    try {
        bounded.send(HttpRequest{.url = server.url("/hang")});
        FAIL() << "expected a time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpError::Code::timedOut);
        EXPECT_NE(error.detail().find("exceeded"), std::string::npos);
    }
    EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST_F(HttpClientTest, TimeOutsAreKeptOnTheSessionsClock)
{
    struct Case {
        const char* path;
        Response response;
        // True when the body starts before it stalls; the test must then see those bytes arrive
        // before it moves the clock.
        bool someBodyArrives;
        std::chrono::milliseconds requestTimeout;
        std::chrono::milliseconds resourceTimeout;
        std::chrono::milliseconds timesOutAfter;
        const char* detail;
        const char* reason;
    };
    // The shorter limit decides: with 2 h for silence and 24 h overall, the call ends at 2 h for
    // lack of data; with 2 h and 1 h, it ends at 1 h because the whole transfer took too long.
    const Case cases[] = {
        {"/hang", Response{.holdUntil = std::make_shared<Gate>()}, false, 2h, 24h, 2h, "no data",
         "a server that never answers"},
        {"/stall",
         Response{.body = std::string(1000, 'x'), .pauseAfterBytes = 10, .resumeGate = std::make_shared<Gate>()}, true,
         2h, 24h, 2h, "no data", "a body that stops coming"},
        {"/slow", Response{.holdUntil = std::make_shared<Gate>()}, false, 2h, 1h, 1h, "exceeded",
         "the bound on the whole transfer comes first"},
    };
    const TemporaryDirectory folder("http-clock");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ManualClock clock;
        HttpClient timed(
            HttpSessionConfiguration{.requestTimeout = c.requestTimeout, .resourceTimeout = c.resourceTimeout}, clock);
        server.route("GET", c.path, c.response);
        // The server is shared by all rows and keeps its earlier requests, so the wait below is
        // for one more than this count.
        const auto before = server.requests().size();
        // Streamed to a file so that the first bytes of a body can be waited for before time moves.
        std::promise<void> bodyArrived;
        // Progress may be reported more than once, and setting a promise a second time throws.
        std::once_flag once;
        HttpDownloadOptions options{.resume = true};
        options.onProgress = [&](std::uint64_t, std::optional<std::uint64_t>) {
            std::call_once(once, [&] { bodyArrived.set_value(); });
        };
        auto call = std::async(std::launch::async, [&] {
            try {
                // The + 1 skips the leading slash. Joined as "/hang", the path would count as
                // absolute and replace the temporary folder instead of extending it.
                timed.download(HttpRequest{.url = server.url(c.path)}, folder.path() / (c.path + 1), options);
            } catch (const HttpError& error) {
                return error;
            }
            return HttpError(HttpError::Code::unknown, "answered");
        });
        server.waitForRequests(before + 1);
        if (c.someBodyArrives) {
            bodyArrived.get_future().wait();
        }
        // The deadline must be set before time moves: a timer added after the advance would count
        // from the later time and not fire when expected.
        clock.waitForPendingTimers(1);
        // Stopping 1 ms short checks both sides of the limit: for 2 h the call must still be
        // running at 1:59:59.999 and end with the last millisecond.
        clock.advance(c.timesOutAfter - 1ms);
        EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "hours of real time would not pass this fast";
        clock.advance(1ms);
        const HttpError error = call.get();
        EXPECT_EQ(error.code(), HttpError::Code::timedOut) << error.what();
        EXPECT_NE(error.detail().find(c.detail), std::string::npos) << error.what();
    }
}

TEST_F(HttpClientTest, BodyLongerThanTheRequestsBoundEndsTheTransfer)
{
    server.route("GET", "/big", Response{.body = std::string(100000, 'b')});
    // The bound is inclusive: a body of 100000 bytes fails against 99999 and passes against
    // exactly 100000.
    const auto code =
        transportErrorOf([&] { client.send(HttpRequest{.url = server.url("/big"), .maximumBodySize = 99999}); });
    EXPECT_EQ(code, HttpError::Code::dataLengthExceedsMaximum);
    EXPECT_EQ(client.send(HttpRequest{.url = server.url("/big"), .maximumBodySize = 100000}).body.size(), 100000u);
}

TEST_F(HttpClientTest, BoundedBodiesEndAFloodWhateverTheCallOrTheAnnouncedLength)
{
    constexpr std::size_t bound = 64 * 1024;
    TemporaryDirectory folder("http-flood");
    // A flood of 1 GiB against a bound of 64 KiB: the transfer has to be cut while data is still
    // coming, not judged once it is complete.
    server.route("GET", "/flood", Response{.body = "flood ", .floodBytes = std::size_t{1} << 30});
    server.route("GET", "/flood-error", Response{.status = 500, .body = "error ", .floodBytes = std::size_t{1} << 30});
    server.route("GET", "/announced-error", Response{.status = 503, .body = std::string(bound + 1, 'e')});
    const struct {
        const char* path;
        bool download;
        std::optional<std::size_t> bound;
        const char* reason;
    } cases[] = {
        {"/flood", false, bound, "a body without a length is cut when it passes the bound"},
        {"/flood-error", true, bound, "a download's error body goes to memory and is bounded the same way"},
        {"/announced-error", true, bound, "an announced length past the bound is refused before its bytes"},
        {"/flood-error", true, std::nullopt, "a download's error body is bounded even when the request sets none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const HttpRequest request{.url = server.url(c.path), .maximumBodySize = c.bound};
        const auto code = transportErrorOf([&] {
            if (c.download) {
                client.download(request, folder.path() / "file");
            } else {
                client.send(request);
            }
        });
        EXPECT_EQ(code, HttpError::Code::dataLengthExceedsMaximum);
    }
    // The error bodies of the downloads went to memory, so nothing may be left at the destination
    // that could pass for a downloaded file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "file"));
}

TEST_F(HttpClientTest, ConnectionDroppedMidBodyIsAConnectionLoss)
{
    // The connection closes after 5000 of 100000 bytes. The part received must not be returned as
    // if it were the whole body.
    server.route("GET", "/drop", Response{.body = std::string(100000, 'y'), .dropAfterBytes = 5000});
    const auto code = transportErrorOf([&] { client.send(HttpRequest{.url = server.url("/drop")}); });
    EXPECT_EQ(code, HttpError::Code::networkConnectionLost);
}

TEST_F(HttpClientTest, ClosedPortCannotConnect)
{
    std::string deadURL;
    {
        // The inner scope destroys the server before the call, which leaves a well-formed address
        // whose port was in use a moment ago and now has no listener.
        HttpTestServer gone;
        deadURL = gone.url("/x");
    }
    const auto code = transportErrorOf([&] { client.send(HttpRequest{.url = deadURL}); });
    EXPECT_EQ(code, HttpError::Code::cannotConnectToHost);
}

TEST_F(HttpClientTest, UnsupportedOrMalformedUrlsFailWithoutTraffic)
{
    EXPECT_EQ(transportErrorOf([&] { client.send(HttpRequest{.url = "ftp://127.0.0.1/file"}); }),
              HttpError::Code::unsupportedURL);
    EXPECT_EQ(transportErrorOf([&] { client.send(HttpRequest{.url = "http://exa mple"}); }), HttpError::Code::badURL);
}

TEST_F(HttpClientTest, StopFromAnotherThreadEndsAHangingCallAtOnce)
{
    server.route("GET", "/hang", Response{.holdUntil = std::make_shared<Gate>()});
    std::stop_source stop;
    auto call =
        std::async(std::launch::async, [&] { client.send(HttpRequest{.url = server.url("/hang")}, stop.get_token()); });
    // Without this wait the stop could come before the transfer starts, and the test would check
    // the already stopped case instead of waking a call in flight.
    server.waitForRequests(1);
    const auto stoppedAt = SteadyClock::now();
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError) << "the runtime's one cancellation error, not a transport error";
    // The request time-out is 60 s; ending at all well before it means the stop woke the transfer.
    EXPECT_LT(SteadyClock::now() - stoppedAt, 5s);
}

TEST_F(HttpClientTest, AlreadyStoppedCallSendsNothing)
{
    server.route("GET", "/x", Response{});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(client.send(HttpRequest{.url = server.url("/x")}, stop.get_token()), CancellationError);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, OneClientServesManyThreads)
{
    server.route("POST", "/echo",
                 [](const HttpTestServer::RecordedRequest& request) { return Response{.body = request.body}; });
    constexpr int threads = 6;
    constexpr int perThread = 10;
    std::vector<std::future<int>> results;
    for (int t = 0; t < threads; ++t) {
        results.push_back(std::async(std::launch::async, [&, t] {
            int matched = 0;
            for (int i = 0; i < perThread; ++i) {
                // The text is unique to each call, such as "3:7" for thread 3 and round 7, so an
                // answer handed to the wrong caller does not match and lowers that thread's count.
                const std::string body = std::to_string(t) + ":" + std::to_string(i);
                matched +=
                    client.send(HttpRequest{.method = "POST", .url = server.url("/echo"), .body = body}).body == body;
            }
            return matched;
        }));
    }
    for (auto& result : results) {
        EXPECT_EQ(result.get(), perThread);
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(threads * perThread));
}

// Transfers waiting on a server that never answers hold no thread of their own and none of the
// blocking pool: another request is answered as if they were not there, and cancelling them closes
// their connections.
TEST_F(HttpClientTest, AwaitedTransfersHoldNoThreadWhileTheyWait)
{
    server.route("GET", "/x", Response{.body = "answer"});
    ManualExecutor executor;
    testsupport::SilentService silent;
    // This first transfer runs before threads are counted, so whatever threads the client or pool
    // start on first use are already in the number compared later.
    ASSERT_EQ(await(executor, client.fetch(HttpRequest{.url = server.url("/x")})).body, "answer");
    const std::size_t threadsBefore = threadCount();

    constexpr std::size_t hung = 32;
    std::vector<TaskHandle<HttpResponse>> waiting;
    for (std::size_t i = 0; i < hung; ++i) {
        waiting.push_back(spawn(executor, client.fetch(HttpRequest{.url = silent.url("/hang")})));
    }
    // Runs each spawned task until it has nothing left to do but wait, which gets all 32 transfers
    // under way before their connections are counted.
    executor.runUntilIdle();
    ASSERT_TRUE(silent.holdConnections(hung, 30s));
    EXPECT_EQ(threadCount(), threadsBefore);
    {
        // While the shared pool is held, a fetch that needed one of its threads could not finish;
        // the time-out around it turns such a hang into a failure. The block ends the hold before
        // the cancellations begin.
        const testsupport::HeldPool held(ThreadPool::shared());
        EXPECT_EQ(await(executor, withTimeout(30s, client.fetch(HttpRequest{.url = server.url("/x")}))).body, "answer");
    }

    for (const auto& handle : waiting) {
        handle.cancel();
    }
    // Cancelling only asks for the end. The tasks finish on this executor, so it has to run until
    // each is done before get() can show how it ended.
    executor.runUntil(
        [&] { return std::all_of(waiting.begin(), waiting.end(), [](const auto& h) { return h.isDone(); }); });
    for (const auto& handle : waiting) {
        EXPECT_THROW(handle.get(), CancellationError);
    }
    EXPECT_TRUE(silent.allClosedByClients(30s)) << "a cancelled transfer lets go of its connection";
}

// A client that goes ends its transfers first: a hung one, awaited on an executor and timed on a
// clock that go right after the client, ends with CancellationError on that executor while it
// lives, and the transfer thread never reads that clock again.
TEST_F(HttpClientTest, AClientEndsItsTransfersBeforeItGoes)
{
    server.route("GET", "/x", Response{.body = "answer"});
    testsupport::SilentService silent;
    // The clock, executor and client live on the heap so that the test can choose the order in
    // which they go: client first, then executor, then clock.
    auto clock = std::make_unique<ManualClock>();
    auto executor = std::make_unique<ManualExecutor>();
    auto owned = std::make_unique<HttpClient>(HttpSessionConfiguration{}, *clock);
    const auto handle = spawn(*executor, owned->fetch(HttpRequest{.url = silent.url("/hang")}));
    executor->runUntilIdle();
    ASSERT_TRUE(silent.holdConnections(1, 30s));

    owned.reset();
    // The destructor only queues the waiting task on the executor; running it here lets the task
    // see the cancellation and finish.
    executor->runUntilIdle();
    ASSERT_TRUE(handle.isDone()) << "the client's going ended the transfer and resumed its task";
    EXPECT_THROW(handle.get(), CancellationError);
    executor.reset();
    clock.reset();
    // A turn of the transfer thread over whatever it still runs: nothing reads the clock that went.
    EXPECT_EQ(client.send(HttpRequest{.url = server.url("/x")}).body, "answer");
    // The server's side confirms it: the connection itself was closed, not just the waiting task
    // released.
    EXPECT_TRUE(silent.allClosedByClients(30s));
}

} // namespace
} // namespace platform
