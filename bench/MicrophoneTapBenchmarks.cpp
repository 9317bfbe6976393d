// The recorder's work per tap buffer (4096 frames, about 85 ms at 48 kHz): measure, convert to
// 16 kHz, append, level and batch callbacks. It must stay far below the buffer's own duration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioTransportType.hpp"
#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"

namespace {

// Times how long a recorder takes to handle one pushed buffer, at the device sample rate given by
// range(0). A fed input engine stands in for the microphone, so the loop decides when audio
// arrives. The recorder is started before the loop, and is stopped and started again with the
// timer paused as batches accumulate.
void tapBuffer(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    auto hardware = std::make_shared<platform::FedAudioHardware>();
    hardware->addDevice({.id = 1,
                         .name = "Microphone",
                         .transportType = platform::AudioTransportType::builtIn,
                         .format = platform::AVAudioFormat::standard(rate, 1)});
    hardware->changeDefaultInputDevice(1);
    auto engine = std::make_unique<platform::FedAudioInputEngine>(hardware, center);
    // Taken before the engine is moved into the recorder. The move hands over ownership but leaves
    // the object in place, so the reference holds while the recorder keeps the engine.
    platform::FedAudioInputEngine& feed = *engine;
    auto recorder = tarnwell::AudioRecorder::make({.engine = std::move(engine),
                                                   .hardware = hardware,
                                                   .clock = clock,
                                                   .mainExecutor = main,
                                                   .captureExecutor = platform::InlineExecutor::shared(),
                                                   .notificationCenter = center});
    std::size_t batches = 0;
    recorder->setOnAudioBatch([&](float, std::size_t, std::size_t) { ++batches; });
    const auto start = [&] {
        platform::spawn(main, recorder->startRecording(), clock);
        // The start is a task on the manual executor, so it has to be run here before any buffer
        // is pushed.
        main.runUntilIdle();
    };
    start();

    // One buffer, in the device's own rate and channel count, is filled once and pushed every
    // time, so generating the signal is not timed.
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(rate, 1),
                                                   tarnwell::AudioRecorder::tapFrameCount);
    buffer->setFrameLength(tarnwell::AudioRecorder::tapFrameCount);
    const auto samples = buffer->floatChannelData(0);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * static_cast<float>(std::sin(0.05 * double(i)));
    std::shared_ptr<const platform::AVAudioPCMBuffer> shared = buffer;

    for (auto _ : state) {
        feed.push(shared);
        // The recording's growth is the recorder's own; keep it from dominating long runs.
        if (batches % 4096 == 0) {
            state.PauseTiming();
            recorder->stopRecording();
            start();
            state.ResumeTiming();
        }
    }
    // Seconds of audio handled per second of processing: at 48 kHz a buffer lasts 4096 / 48000 =
    // 0.085 s, so 1000 buffers handled in 0.1 s give about 853. A value of 1 would only just keep
    // up.
    const double bufferSeconds = tarnwell::AudioRecorder::tapFrameCount / rate;
    state.counters["xRealTime"] =
        benchmark::Counter(bufferSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Against the 16 kHz target these are equal rates, an uneven ratio of 2.75625 and an exact 3 to 1.
BENCHMARK(tapBuffer)->Arg(16000)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

} // namespace
