// Key release -> text on the clipboard, for a dictation the cloud decides alone: through the
// dictation controller and the real speech and clean-up clients over loopback, with 0 and with 32
// requests of the application's API client waiting on a service that never answers. Also counts
// the process's threads while those requests wait ("threads") and before they were sent
// ("threadsBefore"). With transfers on the blocking pool, the hung requests held every worker and
// the dictation never reached the service.
#include <benchmark/benchmark.h>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/tests/Sync/ScriptedCascade.hpp"
#include "TarnwellMac/tests/App/DictationFixture.hpp"
#include "TarnwellMac/tests/App/LoopbackCloud.hpp"
#include "TestSupport/SilentService.hpp"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::string_view cleaned = "Hello there.";
// Three seconds of audio at 16 kHz.
constexpr std::size_t recordingSamples = 48000;
constexpr auto connectLimit = 30s;

std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

void releaseToClipboard(benchmark::State& state)
{
    const auto hung = static_cast<std::size_t>(state.range(0));
    tarnwell::test::LoopbackCloud providers;
    providers.server.route("POST", tarnwell::cloudtest::groqPath, tarnwell::cloudtest::reply(std::string(cleaned)));
    tarnwell::test::DictationFixture f(&providers.cloud);
    f.engine->loaded = false;
    f.engine->delay = 0s; // the clock stands still here: the device says at once that it has no model

    const std::size_t threadsBefore = threadCount();
    testsupport::SilentService silent;
    const tarnwell::APIClient background(silent.url("/"), "token");
    platform::ManualExecutor backgroundExecutor;
    std::vector<platform::TaskHandle<tarnwell::ServerStats>> waiting;
    for (std::size_t i = 0; i < hung; ++i) {
        waiting.push_back(platform::spawn(backgroundExecutor, background.stats()));
    }
    backgroundExecutor.runUntilIdle();
    if (!silent.holdConnections(hung, connectLimit)) {
        state.SkipWithError("the background requests did not reach the silent service");
        return;
    }
    state.counters["threadsBefore"] = static_cast<double>(threadsBefore);
    state.counters["threads"] = static_cast<double>(threadCount());

    for (auto _ : state) {
        f.pasteboard.setString("the user's own words");
        f.press();
        f.microphoneEngine->pushSamples(tarnwell::test::tone(recordingSamples));
        const auto released = std::chrono::steady_clock::now();
        f.release();
        f.main.runUntil([&] { return f.clipboard() == cleaned; });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - released;
        state.SetIterationTime(took.count());
        // The paste's keystroke and the panel's end, so the next press starts afresh.
        f.advance(5s);
    }
    for (const auto& handle : waiting) {
        handle.cancel();
    }
    backgroundExecutor.runUntilIdle();
}

} // namespace

BENCHMARK(releaseToClipboard)->Arg(0)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
