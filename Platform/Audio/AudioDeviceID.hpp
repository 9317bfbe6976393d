#pragma once

#include <cstdint>

namespace platform {

// Names one sound device of the machine for as long as the device exists; 0 names none.
using AudioDeviceID = std::uint32_t;

inline constexpr AudioDeviceID noAudioDevice = 0;

} // namespace platform
