// Loopback cost of the HTTP layer: one small JSON round trip on a reused connection, and a 10 MB
// body into memory and into a file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "Platform/Net/HttpClient.hpp"
#include "TestSupport/HttpTestServer.hpp"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpTestServer;

void smallJsonRoundTrip(benchmark::State& state) {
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

void tenMegabyteBody(benchmark::State& state) {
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

} // namespace
