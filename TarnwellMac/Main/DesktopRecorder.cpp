/*
 * Assembles the AudioRecorder from its PulseAudio parts: engine and hardware work over the one
 * connection `sound`, and engine and recorder are given the same shared notification center.
 */
#include "TarnwellMac/Main/DesktopRecorder.hpp"

#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"

namespace tarnwell {

std::shared_ptr<AudioRecorder> makeDesktopRecorder(std::shared_ptr<platform::PulseAudioConnection> sound,
                                                   platform::Executor& mainExecutor)
{
    // The initializers run in the order written, so `sound` is copied into the engine rather than
    // moved: the hardware after it still needs the connection.
    return AudioRecorder::make({
        .engine = std::make_unique<platform::PulseAudioInputEngine>(sound, platform::NotificationCenter::shared()),
        .hardware = std::make_shared<platform::PulseAudioHardware>(sound),
        .clock = platform::SystemClock::shared(),
        .mainExecutor = mainExecutor,
        .captureExecutor = platform::SerialExecutor::capture(),
        .notificationCenter = platform::NotificationCenter::shared(),
    });
}

} // namespace tarnwell
