#pragma once

#include <string_view>

// What the on-device speech model costs, as the offer and the Speech Model screen state it: the
// public checkpoint downloaded once, and the converted model folder kept on disk.
namespace tarnwell::SpeechModelSize {

inline constexpr std::string_view download = "970 MB";
inline constexpr std::string_view onDisk = "486 MB";

} // namespace tarnwell::SpeechModelSize
