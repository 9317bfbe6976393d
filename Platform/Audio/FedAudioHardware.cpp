/*
 * Answers hardware calls from a device list in memory, guarded by one mutex. Queries check for a
 * failure set for that call before they look at the devices. Changes to the default input and
 * removals end in `notifyListeners`, which must run after the lock is released: it takes the same
 * non-recursive mutex.
 */
#include "Platform/Audio/FedAudioHardware.hpp"

#include <algorithm>

namespace platform {

void FedAudioHardware::addDevice(FedAudioDevice device)
{
    const std::scoped_lock lock(mutex_);
    const auto existing =
        std::find_if(devices_.begin(), devices_.end(), [&](const FedAudioDevice& d) { return d.id == device.id; });
    // Replacing keeps the device's place in the order `devices` reports. Unlike a removal, neither
    // branch notifies listeners.
    if (existing != devices_.end()) {
        *existing = std::move(device);
    } else {
        devices_.push_back(std::move(device));
    }
}

void FedAudioHardware::removeDevice(AudioDeviceID device)
{
    {
        const std::scoped_lock lock(mutex_);
        // The default input is left as it is, so it can still name the removed device; looking
        // that id up then gives `noSuchDevice`. Listeners are called even when no device had the
        // id.
        std::erase_if(devices_, [&](const FedAudioDevice& d) { return d.id == device; });
    }
    notifyListeners();
}

std::optional<FedAudioDevice> FedAudioHardware::device(AudioDeviceID device) const
{
    const std::scoped_lock lock(mutex_);
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const FedAudioDevice& d) { return d.id == device; });
    if (found == devices_.end()) return std::nullopt;
    // A copy made under the lock, so later changes to the list don't reach the caller.
    return *found;
}

void FedAudioHardware::changeDefaultInputDevice(AudioDeviceID device)
{
    {
        const std::scoped_lock lock(mutex_);
        // The id is not checked against the list, so a test can also set `noAudioDevice` or a
        // missing device.
        defaultInput_ = device;
    }
    notifyListeners();
}

void FedAudioHardware::setFailure(Call call, AudioStatus status)
{
    const std::scoped_lock lock(mutex_);
    // Storing `audioNoError` is enough to clear a failure, as callers of `failureOf` compare with
    // that value.
    failures_[call] = status;
}

std::vector<AudioDeviceID> FedAudioHardware::setDefaultInputDeviceCalls() const
{
    const std::scoped_lock lock(mutex_);
    return setDefaultCalls_;
}

std::uint64_t FedAudioHardware::addListener(Listener listener)
{
    const std::scoped_lock lock(mutex_);
    listeners_.emplace(nextListener_, std::move(listener));
    // Returns the key just used, then advances it, so the first token is 1 and removing a listener
    // does not free its token for reuse.
    return nextListener_++;
}

void FedAudioHardware::removeListener(std::uint64_t token)
{
    const std::scoped_lock lock(mutex_);
    listeners_.erase(token);
}

// Shared by the per-device queries. `read` runs under the lock and must not call back into the
// hardware. A failure set for `Call::name` is returned even when the device is missing, in place
// of `noSuchDevice`.
template <class T, class Read>
AudioResult<T> FedAudioHardware::query(Call call, AudioDeviceID device, Read read)
{
    const std::scoped_lock lock(mutex_);
    if (const AudioStatus failure = failureOf(call); failure != audioNoError) return AudioResult<T>::failure(failure);
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const FedAudioDevice& d) { return d.id == device; });
    if (found == devices_.end()) return AudioResult<T>::failure(noSuchDevice);
    return AudioResult<T>::success(read(*found));
}

AudioResult<std::vector<AudioDeviceID>> FedAudioHardware::devices()
{
    const std::scoped_lock lock(mutex_);
    if (const AudioStatus failure = failureOf(Call::devices); failure != audioNoError) {
        return AudioResult<std::vector<AudioDeviceID>>::failure(failure);
    }
    std::vector<AudioDeviceID> ids;
    for (const FedAudioDevice& d : devices_) ids.push_back(d.id);
    return AudioResult<std::vector<AudioDeviceID>>::success(std::move(ids));
}

AudioResult<std::string> FedAudioHardware::name(AudioDeviceID device)
{
    return query<std::string>(Call::name, device, [](const FedAudioDevice& d) { return d.name; });
}

AudioResult<std::uint32_t> FedAudioHardware::transportType(AudioDeviceID device)
{
    return query<std::uint32_t>(Call::transportType, device, [](const FedAudioDevice& d) { return d.transportType; });
}

AudioResult<std::uint32_t> FedAudioHardware::inputChannelCount(AudioDeviceID device)
{
    return query<std::uint32_t>(Call::inputChannelCount, device,
                                [](const FedAudioDevice& d) { return d.inputChannels; });
}

AudioResult<AudioDeviceID> FedAudioHardware::defaultInputDevice()
{
    const std::scoped_lock lock(mutex_);
    if (const AudioStatus failure = failureOf(Call::defaultInputDevice); failure != audioNoError) {
        return AudioResult<AudioDeviceID>::failure(failure);
    }
    return AudioResult<AudioDeviceID>::success(defaultInput_);
}

AudioStatus FedAudioHardware::setDefaultInputDevice(AudioDeviceID device)
{
    {
        const std::scoped_lock lock(mutex_);
        // Recorded before the checks, so refused calls count too.
        setDefaultCalls_.push_back(device);
        // Both early returns leave the default unchanged and notify nobody.
        if (const AudioStatus failure = failureOf(Call::setDefaultInputDevice); failure != audioNoError) return failure;
        const bool known =
            std::any_of(devices_.begin(), devices_.end(), [&](const FedAudioDevice& d) { return d.id == device; });
        if (!known) return noSuchDevice;
        defaultInput_ = device;
    }
    // Setting the device that is already the default notifies as well.
    notifyListeners();
    return audioNoError;
}

AudioStatus FedAudioHardware::failureOf(Call call) const
{
    const auto failure = failures_.find(call);
    return failure == failures_.end() ? audioNoError : failure->second;
}

void FedAudioHardware::notifyListeners()
{
    // Calling copies outside the lock lets a listener query the hardware, or add and remove
    // listeners, without deadlock or disturbing the loop. A listener removed after the copy is
    // taken is still called in this round. The map is ordered by token, so listeners run in the
    // order they were added.
    std::vector<Listener> listeners;
    {
        const std::scoped_lock lock(mutex_);
        for (const auto& [token, listener] : listeners_) listeners.push_back(listener);
    }
    for (const Listener& listener : listeners) listener();
}

} // namespace platform
