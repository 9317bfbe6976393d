#pragma once

#include <functional>
#include <memory>

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Audio/MicrophoneAuthorization.hpp"

namespace quillon {

// What the audio processor records through. Any part may be absent: without engines nothing can
// be recorded, without hardware no devices are listed, and without an authorization the
// microphone needs no permission (as on a Linux desktop).
struct AudioCaptureSystem {
    // A new, stopped engine for each recording set-up.
    std::function<std::unique_ptr<platform::AudioInputEngine>()> makeEngine;
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<platform::MicrophoneAuthorization> microphone;
};

} // namespace quillon
