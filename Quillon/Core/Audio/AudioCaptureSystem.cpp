/*
 * Builds the capture system that records through the desktop's sound server. Device listing and
 * every engine it makes share one connection, which the system keeps alive through its members.
 */
#include "Quillon/Core/Audio/AudioCaptureSystem.hpp"

#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace quillon {

AudioCaptureSystem AudioCaptureSystem::pulseAudio()
{
    // One main-loop thread for the process, however many processors are made.
    static const auto connection = std::make_shared<platform::PulseAudioConnection>();
    // Passes a copy, so the static keeps its own reference for later calls.
    return pulseAudio(connection);
}

AudioCaptureSystem AudioCaptureSystem::pulseAudio(std::shared_ptr<platform::PulseAudioConnection> connection)
{
    // The hardware must take its copy first, because the engine factory below moves the connection
    // away.
    auto hardware = std::make_shared<platform::PulseAudioHardware>(connection);
    return AudioCaptureSystem{
        .makeEngine =
            [connection = std::move(connection)] {
                return std::make_unique<platform::PulseAudioInputEngine>(connection,
                                                                         platform::NotificationCenter::shared());
            },
        .hardware = std::move(hardware),
        .microphone = nullptr,
    };
}

} // namespace quillon
