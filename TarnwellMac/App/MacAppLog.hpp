#pragma once

#include "Platform/Foundation/Logger.hpp"

namespace tarnwell {

// The application shell's system-log handle: subsystem "com.tarnwell.core", category "macApp".
const platform::Logger& macAppLog();

} // namespace tarnwell
