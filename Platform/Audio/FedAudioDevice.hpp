#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AudioDeviceID.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One device of a `FedAudioHardware`, as a test describes it.
struct FedAudioDevice {
    AudioDeviceID id = noAudioDevice;
    std::string name;
    std::uint32_t transportType = 0;
    std::uint32_t inputChannels = 1;
    // What an engine capturing it reports; none for a device without a usable format.
    std::optional<AVAudioFormat> format;
};

} // namespace platform
