#pragma once

#include "Platform/Audio/AudioDeviceID.hpp"

#include <pulse/introspect.h>

#include <cstdint>
#include <string>

namespace platform {

// What the PulseAudio backend knows of one server source (a capture device).
struct PulseAudioSource {
    std::uint32_t index = 0;
    std::string name;        // the server's name, for connecting and choosing the default
    std::string description; // the name users see
    std::uint32_t transportType = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;

    // The transport follows the source's properties: a sink's monitor, and sources with no
    // bus (null sinks, remaps, pipes), are virtual; "device.bus" "bluetooth" (LE Audio profiles:
    // Bluetooth LE), "usb", "firewire", and "pci", "isa" or "platform" (the machine's own sound
    // chip) map to their transports; otherwise a form factor "internal" is built in.
    static PulseAudioSource from(const pa_source_info& info);

    // Server indices start at 0, which device ids keep for "none": ids are indices plus one.
    AudioDeviceID deviceID() const { return index + 1; }
    static std::uint32_t indexOf(AudioDeviceID device) { return device - 1; }
};

} // namespace platform
