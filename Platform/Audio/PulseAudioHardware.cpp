/*
 * Answers questions about capture devices by asking the server anew on each call; nothing is
 * cached here. A call takes the connection's lock, turns a device ID into a source index with
 * PulseAudioSource::indexOf, and turns sources back into IDs with deviceID(). A failed lookup's
 * status goes to the caller unchanged.
 */
#include "Platform/Audio/PulseAudioHardware.hpp"

#include "Platform/Audio/PulseAudioConnection.hpp"

namespace platform {

using Lock = PulseAudioConnection::Lock;

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<PulseAudioConnection> connection)
    : connection_(std::move(connection))
{
}

// Looks up the source behind `device` and hands it to `read`, which picks out one property; the
// getters below differ just in that function.
template <class T, class Read>
AudioResult<T> PulseAudioHardware::read(AudioDeviceID device, Read read)
{
    // Answered before taking the lock, so asking about no device neither waits nor connects.
    if (device == noAudioDevice) return AudioResult<T>::failure(PA_ERR_NOENTITY);
    const Lock lock(*connection_);
    const auto source = connection_->source(lock, PulseAudioSource::indexOf(device));
    if (!source.ok()) return AudioResult<T>::failure(source.status());
    return AudioResult<T>::success(read(source.value()));
}

AudioResult<std::vector<AudioDeviceID>> PulseAudioHardware::devices()
{
    const Lock lock(*connection_);
    const auto sources = connection_->sources(lock);
    if (!sources.ok()) return AudioResult<std::vector<AudioDeviceID>>::failure(sources.status());
    // A server without sources gives success with an empty list, unlike a failed query.
    std::vector<AudioDeviceID> ids;
    for (const PulseAudioSource& source : sources.value()) ids.push_back(source.deviceID());
    return AudioResult<std::vector<AudioDeviceID>>::success(std::move(ids));
}

AudioResult<std::string> PulseAudioHardware::name(AudioDeviceID device)
{
    return read<std::string>(device, [](const PulseAudioSource& source) { return source.description; });
}

AudioResult<std::uint32_t> PulseAudioHardware::transportType(AudioDeviceID device)
{
    return read<std::uint32_t>(device, [](const PulseAudioSource& source) { return source.transportType; });
}

AudioResult<std::uint32_t> PulseAudioHardware::inputChannelCount(AudioDeviceID device)
{
    return read<std::uint32_t>(device, [](const PulseAudioSource& source) { return source.channels; });
}

AudioResult<AudioDeviceID> PulseAudioHardware::defaultInputDevice()
{
    const Lock lock(*connection_);
    const auto source = connection_->source(lock, std::string(PulseAudioConnection::defaultSourceName));
    if (!source.ok()) return AudioResult<AudioDeviceID>::failure(source.status());
    return AudioResult<AudioDeviceID>::success(source.value().deviceID());
}

AudioStatus PulseAudioHardware::setDefaultInputDevice(AudioDeviceID device)
{
    if (device == noAudioDevice) return PA_ERR_NOENTITY;
    const Lock lock(*connection_);
    // The connection sets a default by name, so the ID is resolved first; a source that is gone
    // ends here with the lookup's status.
    const auto source = connection_->source(lock, PulseAudioSource::indexOf(device));
    if (!source.ok()) return source.status();
    return connection_->setDefaultSource(lock, source.value().name);
}

} // namespace platform
