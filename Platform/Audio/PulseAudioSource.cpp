/*
 * Converts the server's record of one source into a value the backend can keep. The strings are
 * copied, so the result does not depend on the lifetime of the record. The transport comes from a
 * chain of property checks in which the first match wins.
 */
#include "Platform/Audio/PulseAudioSource.hpp"

#include "Platform/Audio/AudioTransportType.hpp"

#include <pulse/proplist.h>

#include <string_view>

namespace platform {
namespace {

// A null list and a missing key both read as an empty view. A non-empty view points into the list
// and is valid only as long as the list is.
std::string_view property(const pa_proplist* properties, const char* key)
{
    const char* value = properties != nullptr ? pa_proplist_gets(properties, key) : nullptr;
    return value != nullptr ? std::string_view(value) : std::string_view();
}

bool isLowEnergyProfile(const pa_proplist* properties)
{
    // Matching the prefix covers each direction of the profile, such as "bap-source" and
    // "bap-sink".
    for (const char* key : {"api.bluez5.profile", "bluetooth.protocol"}) {
        if (property(properties, key).starts_with("bap")) return true;
    }
    return false;
}

std::uint32_t transportOf(const pa_source_info& info)
{
    const pa_proplist* properties = info.proplist;
    // This must come first: a monitor whose properties also name a bus, say "usb", still counts as
    // virtual.
    if (info.monitor_of_sink != PA_INVALID_INDEX || property(properties, PA_PROP_DEVICE_CLASS) == "monitor") {
        return AudioTransportType::virtualDevice;
    }
    const std::string_view bus = property(properties, PA_PROP_DEVICE_BUS);
    if (bus == "bluetooth" || property(properties, PA_PROP_DEVICE_API).starts_with("bluez")) {
        return isLowEnergyProfile(properties) ? AudioTransportType::bluetoothLE : AudioTransportType::bluetooth;
    }
    if (bus == "usb") return AudioTransportType::usb;
    if (bus == "firewire") return AudioTransportType::fireWire;
    if (bus == "pci" || bus == "isa" || bus == "platform") return AudioTransportType::builtIn;
    if (property(properties, PA_PROP_DEVICE_FORM_FACTOR) == "internal") return AudioTransportType::builtIn;
    return AudioTransportType::virtualDevice;
}

} // namespace

PulseAudioSource PulseAudioSource::from(const pa_source_info& info)
{
    return PulseAudioSource{.index = info.index,
                            .name = info.name != nullptr ? info.name : "",
                            .description = info.description != nullptr ? info.description : "",
                            .transportType = transportOf(info),
                            .channels = info.sample_spec.channels,
                            .sampleRate = info.sample_spec.rate};
}

} // namespace platform
