#pragma once

#include "Platform/Audio/AudioTransportType.hpp"
#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace tarnwell::test {

namespace Transport = platform::AudioTransportType;

inline constexpr platform::AudioDeviceID builtInMic = 1;
inline constexpr platform::AudioDeviceID headset = 2;
inline constexpr platform::AudioDeviceID usbMic = 3;
inline constexpr platform::AudioDeviceID speakers = 4;

inline platform::AVAudioFormat monoFloat(double rate)
{
    return *platform::AVAudioFormat::standard(rate, 1);
}

// A sine of `amplitude` at 440 Hz, `count` samples at `rate`, starting at sample `first`.
inline std::vector<float> sine(std::size_t count, double rate, float amplitude = 0.25f, std::size_t first = 0)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(first + i) / rate));
    }
    return samples;
}

// Runs a start of `recorder` to its end on `main`, moving `clock` over the retry pauses it waits
// for; rethrows what the start threw.
inline void startRecording(AudioRecorder& recorder, platform::ManualExecutor& main, platform::ManualClock& clock)
{
    const auto handle = platform::spawn(main, recorder.startRecording(), clock);
    main.runUntilIdle();
    for (int pause = 1; pause < AudioRecorder::engineStartAttempts && !handle.isDone(); ++pause) {
        clock.advance(AudioRecorder::engineStartRetryPause);
    }
    if (!handle.isDone()) throw std::logic_error("the start did not end after its retry pauses");
    handle.get();
}

// A recorder on a test-fed engine: a built-in microphone at 16 kHz (the default input), a
// Bluetooth headset, a USB microphone and an output-only device; the manual clock moves time
// and the manual executor is the main thread.
struct RecorderFixture {
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    std::shared_ptr<platform::FedAudioHardware> hardware = std::make_shared<platform::FedAudioHardware>();
    platform::FedAudioInputEngine* engine = nullptr;
    std::shared_ptr<AudioRecorder> recorder;

    // `captureExecutor`: where the start's sound-system steps run; inline unless a test holds them.
    explicit RecorderFixture(double builtInRate = 16000,
                             platform::Executor& captureExecutor = platform::InlineExecutor::shared())
    {
        hardware->addDevice({.id = builtInMic,
                             .name = "Built-in Microphone",
                             .transportType = Transport::builtIn,
                             .inputChannels = 1,
                             .format = monoFloat(builtInRate)});
        hardware->addDevice({.id = headset,
                             .name = "Headset",
                             .transportType = Transport::bluetooth,
                             .inputChannels = 1,
                             .format = monoFloat(16000)});
        hardware->addDevice({.id = usbMic,
                             .name = "USB Mic",
                             .transportType = Transport::usb,
                             .inputChannels = 2,
                             .format = *platform::AVAudioFormat::standard(48000, 2)});
        hardware->addDevice({.id = speakers,
                             .name = "Speakers",
                             .transportType = Transport::builtIn,
                             .inputChannels = 0,
                             .format = monoFloat(48000)});
        hardware->changeDefaultInputDevice(builtInMic);
        auto fedEngine = std::make_unique<platform::FedAudioInputEngine>(hardware, center);
        engine = fedEngine.get();
        recorder = AudioRecorder::make({.engine = std::move(fedEngine),
                                        .hardware = hardware,
                                        .clock = clock,
                                        .mainExecutor = main,
                                        .captureExecutor = captureExecutor,
                                        .notificationCenter = center});
    }

    void start() { startRecording(*recorder, main, clock); }

    // The first recording of the process, started and stopped, so later starts reinstall.
    void recordOnce()
    {
        start();
        recorder->stopRecording();
        main.runUntilIdle();
    }
};

} // namespace tarnwell::test
