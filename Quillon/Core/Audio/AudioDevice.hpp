#pragma once

#include <string>

#include "Platform/Audio/AudioDeviceID.hpp"

namespace quillon {

// A capture device: its sound-system identifier and the name a user knows it by (empty when the
// device reports none).
struct AudioDevice {
    platform::AudioDeviceID id = platform::noAudioDevice;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

} // namespace quillon
