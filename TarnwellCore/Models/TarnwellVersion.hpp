#pragma once

#include <string_view>

namespace tarnwell::TarnwellVersion {

// Version of the core module.
inline constexpr std::string_view current = "0.1.0";

} // namespace tarnwell::TarnwellVersion
