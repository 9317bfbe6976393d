#pragma once

#include "Platform/Audio/AudioHardware.hpp"

#include <memory>

namespace platform {

class PulseAudioConnection;

// The sources of a PulseAudio (or PipeWire) server as capture devices: names are the servers'
// descriptions, transports come from the device properties (see PulseAudioSource), and the
// default input is the server's default source. Statuses are PulseAudio error numbers.
class PulseAudioHardware final : public AudioHardware {
public:
    explicit PulseAudioHardware(std::shared_ptr<PulseAudioConnection> connection);

    AudioResult<std::vector<AudioDeviceID>> devices() override;
    AudioResult<std::string> name(AudioDeviceID device) override;
    AudioResult<std::uint32_t> transportType(AudioDeviceID device) override;
    AudioResult<std::uint32_t> inputChannelCount(AudioDeviceID device) override;
    AudioResult<AudioDeviceID> defaultInputDevice() override;
    AudioStatus setDefaultInputDevice(AudioDeviceID device) override;

private:
    template <class T, class Read>
    AudioResult<T> read(AudioDeviceID device, Read read);

    std::shared_ptr<PulseAudioConnection> connection_;
};

} // namespace platform
