#pragma once

#include <functional>
#include <memory>

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Audio/MicrophoneAuthorization.hpp"

namespace platform {
class PulseAudioConnection;
}

namespace quillon {

// What the audio processor records through. Any part may be absent: without engines nothing can
// be recorded, without hardware no devices are listed, and without an authorization the
// microphone needs no permission (as on a Linux desktop).
struct AudioCaptureSystem {
    // A new, stopped engine for each recording set-up.
    std::function<std::unique_ptr<platform::AudioInputEngine>()> makeEngine;
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<platform::MicrophoneAuthorization> microphone;

    // The desktop's sound server (PulseAudio, or PipeWire's PulseAudio server), found the usual
    // way when first used (PULSE_SERVER, then the user's runtime folder), over one connection
    // that every system made this way shares. Engines post their changes to the shared
    // notification center; there is no authorization. Throws std::runtime_error when the
    // connection's main loop cannot start.
    static AudioCaptureSystem pulseAudio();
    // The same over `connection`.
    static AudioCaptureSystem pulseAudio(std::shared_ptr<platform::PulseAudioConnection> connection);
};

} // namespace quillon
