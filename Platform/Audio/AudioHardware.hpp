#pragma once

#include "Platform/Audio/AudioDeviceID.hpp"
#include "Platform/Audio/AudioResult.hpp"
#include "Platform/Audio/AudioStatus.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's capture devices and its default input, as the sound system sees them. Every call
// asks the system afresh and may fail (no server, the device has gone): failures carry the
// backend's status. Safe to call from any thread; calls may block briefly on the sound system.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Every capture device, in the system's order.
    virtual AudioResult<std::vector<AudioDeviceID>> devices() = 0;
    // The name a user knows the device by.
    virtual AudioResult<std::string> name(AudioDeviceID device) = 0;
    // An `AudioTransportType` code.
    virtual AudioResult<std::uint32_t> transportType(AudioDeviceID device) = 0;
    // Channels the device captures; 0 for a device that only plays.
    virtual AudioResult<std::uint32_t> inputChannelCount(AudioDeviceID device) = 0;

    // The system-wide default input, which every stream without a device of its own follows.
    virtual AudioResult<AudioDeviceID> defaultInputDevice() = 0;
    virtual AudioStatus setDefaultInputDevice(AudioDeviceID device) = 0;
};

} // namespace platform
