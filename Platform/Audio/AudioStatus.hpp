#pragma once

#include <cstdint>

namespace platform {

// The outcome code of a sound-system call: 0 for success, else the backend's error number,
// which logs show as it is.
using AudioStatus = std::int32_t;

inline constexpr AudioStatus audioNoError = 0;

} // namespace platform
