#pragma once

#include <string_view>

#include "TarnwellCore/Models/TarnwellVersion.hpp"

namespace tarnwell::TarnwellInferenceVersion {

// The inference module ships with the core module's version.
inline constexpr std::string_view current = TarnwellVersion::current;

} // namespace tarnwell::TarnwellInferenceVersion
