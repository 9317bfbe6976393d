#pragma once

#include <memory>

#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/tests/Support/KeptInputEngine.hpp"

namespace quillon::testing {

// One 16 kHz mono microphone, the default input, recorded by an audio processor whose engine the
// test keeps and feeds with `engine->pushSamples`. Not movable: the processor reaches the engine
// through this object.
struct FedMicrophone {
    static constexpr platform::AudioDeviceID id = 4;

    FedMicrophone()
    {
        hardware->addDevice({.id = id,
                             .name = "Microphone",
                             .inputChannels = 1,
                             .format = platform::AVAudioFormat::standard(16000, 1)});
        hardware->changeDefaultInputDevice(id);
    }
    FedMicrophone(const FedMicrophone&) = delete;
    FedMicrophone& operator=(const FedMicrophone&) = delete;

    platform::NotificationCenter center;
    std::shared_ptr<platform::FedAudioHardware> hardware = std::make_shared<platform::FedAudioHardware>();
    std::shared_ptr<platform::FedAudioInputEngine> engine =
        std::make_shared<platform::FedAudioInputEngine>(hardware, center);
    std::shared_ptr<AudioProcessor> processor = std::make_shared<AudioProcessor>(AudioCaptureSystem{
        .makeEngine = [this] { return std::make_unique<KeptInputEngine>(engine); }, .hardware = hardware});
};

} // namespace quillon::testing
