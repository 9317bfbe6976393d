// Loopback cost of the HTTP layer: one small JSON round trip on a reused connection, a 10 MB
// body into memory and into a file, and a plain request beside TLS set-ups that never finish.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/SilentService.hpp"
#include "TestSupport/TransfersEnded.hpp"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpTestServer;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr double kMebibyte = 1024.0 * 1024.0;

// What the process holds in memory now.
double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0;
    statm >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void smallJsonRoundTrip(benchmark::State& state)
{
    HttpTestServer server;
    server.route("POST", "/v1/sync",
                 HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"accepted":1,"duplicates":0})"});
    const HttpClient client;
    const HttpRequest request{.method = "POST",
                              .url = server.url("/v1/sync"),
                              .headers = {{"Content-Type", "application/json"}},
                              .body = R"({"device_id":"d","records":[]})"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.send(request));
    }
}
BENCHMARK(smallJsonRoundTrip)->Unit(benchmark::kMicrosecond);

void tenMegabyteBody(benchmark::State& state)
{
    const std::string body(10 * 1024 * 1024, 'x');
    HttpTestServer server;
    server.route("GET", "/big", HttpTestServer::Response{.body = body});
    const HttpClient client;
    const HttpRequest request{.url = server.url("/big")};
    const auto file = std::filesystem::temp_directory_path() / "http-bench-download.bin";
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(client.send(request));
        } else {
            benchmark::DoNotOptimize(client.download(request, file));
        }
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(tenMegabyteBody)->Arg(0)->Arg(1)->ArgName("toFile")->Unit(benchmark::kMillisecond);

// A plain loopback request started right after `range(0)` HTTPS requests to a service that takes
// their connections and never answers, so that no handshake finishes: every connection's TLS
// set-up runs on the transfer thread before the plain answer is read. "setUpMs": from the first
// start until every hung connection sent its greeting; "rssWhileHungMiB": what the process holds
// then beyond what it held before any of them.
void loopbackRequestBesideHungHandshakes(benchmark::State& state)
{
    const auto hung = static_cast<std::size_t>(state.range(0));
    HttpTestServer server;
    server.route("GET", "/x", HttpTestServer::Response{.body = "answer"});
    const HttpClient client;
    const HttpRequest plain{.url = server.url("/x")};
    client.send(plain); // its connection is made and kept before
    platform::ManualExecutor executor;
    const double residentBefore = residentBytes();
    double setUpMs = 0;
    double rssWhileHung = 0;
    for (auto _ : state) {
        testsupport::SilentService silent;
        const HttpRequest handshake{.url = silent.url("/", "https")};
        std::vector<platform::TaskHandle<platform::HttpResponse>> waiting;
        const auto started = SteadyClock::now();
        for (std::size_t i = 0; i < hung; ++i) {
            waiting.push_back(platform::spawn(executor, client.fetch(handshake)));
        }
        executor.runUntilIdle();
        const auto sent = SteadyClock::now();
        benchmark::DoNotOptimize(client.send(plain));
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - sent).count());
        if (!silent.holdConnections(hung, kConnectLimit) || !silent.allSentSomething(kConnectLimit)) {
            state.SkipWithError("the hung connections did not all reach the silent service");
            break;
        }
        setUpMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count();
        rssWhileHung += residentBytes() - residentBefore;
        for (const auto& handle : waiting) {
            handle.cancel();
        }
        executor.runUntil(
            [&] { return std::all_of(waiting.begin(), waiting.end(), [](const auto& h) { return h.isDone(); }); });
        if (!silent.allClosedByClients(kConnectLimit)) {
            state.SkipWithError("the cancelled connections were not closed");
            break;
        }
    }
    state.counters["setUpMs"] = benchmark::Counter(setUpMs, benchmark::Counter::kAvgIterations);
    state.counters["rssWhileHungMiB"] = benchmark::Counter(rssWhileHung / kMebibyte, benchmark::Counter::kAvgIterations);
    testsupport::transfersEnded(); // their ends post to the executor
}
BENCHMARK(loopbackRequestBesideHungHandshakes)
    ->Arg(100)
    ->ArgName("hung")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
