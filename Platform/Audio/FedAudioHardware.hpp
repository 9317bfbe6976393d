#pragma once

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/FedAudioDevice.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Audio hardware that a test describes: devices, the default input, and failures of chosen
// calls. Thread-safe. Engines of `FedAudioInputEngine` listen to its changes.
class FedAudioHardware final : public AudioHardware {
public:
    enum class Call { devices, name, transportType, inputChannelCount, defaultInputDevice, setDefaultInputDevice };
    using Listener = std::function<void()>;

    // Adds or replaces the device with that id.
    void addDevice(FedAudioDevice device);
    // Listeners hear of it, so an engine on that device loses it.
    void removeDevice(AudioDeviceID device);
    std::optional<FedAudioDevice> device(AudioDeviceID device) const;
    // Sets the default as the user would (does not count as a call of setDefaultInputDevice).
    void changeDefaultInputDevice(AudioDeviceID device);
    // From now on `call` fails with `status`; `audioNoError` makes it work again.
    void setFailure(Call call, AudioStatus status);
    // Every device id passed to setDefaultInputDevice, failed calls included.
    std::vector<AudioDeviceID> setDefaultInputDeviceCalls() const;

    // Called outside the hardware's lock after the default input changed or a device went.
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t token);

    AudioResult<std::vector<AudioDeviceID>> devices() override;
    AudioResult<std::string> name(AudioDeviceID device) override;
    AudioResult<std::uint32_t> transportType(AudioDeviceID device) override;
    AudioResult<std::uint32_t> inputChannelCount(AudioDeviceID device) override;
    AudioResult<AudioDeviceID> defaultInputDevice() override;
    AudioStatus setDefaultInputDevice(AudioDeviceID device) override;

    // The status a query of a missing device fails with.
    static constexpr AudioStatus noSuchDevice = 560947818; // '!obj'

private:
    template <class T, class Read>
    AudioResult<T> query(Call call, AudioDeviceID device, Read read);
    // Under the lock.
    AudioStatus failureOf(Call call) const;
    void notifyListeners();

    mutable std::mutex mutex_;
    std::vector<FedAudioDevice> devices_;
    AudioDeviceID defaultInput_ = noAudioDevice;
    std::map<Call, AudioStatus> failures_;
    std::vector<AudioDeviceID> setDefaultCalls_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListener_ = 1;
};

} // namespace platform
