// Press -> listening: the hotkey's key-down to the panel's listening state, through the dictation
// controller and the application's own recorder over a private PulseAudio, on the real Qt loop.
// Measured with the blocking pool idle and with every one of its workers held (as transfers that
// never end hold them): capture starts on an executor of its own, so the two must match.
#include <benchmark/benchmark.h>

#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/Main/DesktopRecorder.hpp"
#include "TarnwellMac/tests/App/DictationFixture.hpp"
#include "TarnwellMac/tests/UI/OffscreenApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/HeldPool.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace {

using tarnwell::DictationHUDState;
using tarnwell::test::processUntil;

constexpr auto stateLimit = std::chrono::seconds(30);

void pressToListening(benchmark::State& state)
{
    const bool poolHeld = state.range(0) != 0;
    QApplication& qt = tarnwell::test::offscreenApplication();
    platform::testing::PulseAudioTestServer sound(desktop_test::microphoneModules);
    if (sound.skipReason() || sound.pactl({"set-default-source", "vmic"}) != 0) {
        state.SkipWithError("no private PulseAudio on this machine (scripts/setup installs it)");
        return;
    }
    const auto connection = std::make_shared<platform::PulseAudioConnection>(sound.serverString());
    platform::PulseAudioMicrophoneAuthorization microphone(connection, platform::ThreadPool::shared());
    platform::QtMainExecutor& main = platform::QtMainExecutor::open(qt);
    platform::Clock& clock = platform::SystemClock::shared();
    platform::TemporaryDirectory root;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    platform::NotificationCenter center;
    tarnwell::test::InMemoryDesktop desktop(defaults, main, clock);
    const auto manager = tarnwell::DictationManager::make(desktop.environment(
        main, platform::ThreadPool::shared(), clock, defaults, center, [] { return true; }, nullptr, &microphone));
    manager->setupShortcut();
    manager->configureRecording(tarnwell::makeDesktopRecorder(connection, main), nullptr);
    const platform::KeyboardShortcut hotkey = desktop.hotkeys.shortcut(tarnwell::dictationHotkey);
    const auto shows = [&](const DictationHUDState& wanted) {
        return processUntil([&] { return manager->hudState.get() == wanted; }, stateLimit);
    };
    const auto push = [&] {
        desktop.grabber.push(hotkey);
        const auto pressed = std::chrono::steady_clock::now();
        const bool listening = shows(DictationHUDState::listening());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - pressed;
        desktop.grabber.release(hotkey);
        return listening && shows(DictationHUDState::hidden()) ? std::optional(took.count()) : std::nullopt;
    };
    // The first press of a run sets capture up; later ones set it up again, as measured here.
    if (!push()) {
        state.SkipWithError("the first press did not record");
        return;
    }
    std::optional<testsupport::HeldPool> held;
    if (poolHeld) {
        held.emplace(platform::ThreadPool::shared());
    }
    for (auto _ : state) {
        const std::optional<double> took = push();
        if (!took) {
            state.SkipWithError("a press did not reach listening");
            break;
        }
        state.SetIterationTime(*took);
    }
    held.reset();
    main.close();
}

BENCHMARK(pressToListening)
    ->ArgName("poolHeld")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace
