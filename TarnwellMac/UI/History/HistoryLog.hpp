#pragma once

#include "Platform/Foundation/Logger.hpp"

namespace tarnwell {

// The History screen's system-log handle: subsystem "com.tarnwell.core", category "history".
const platform::Logger& historyLog();

} // namespace tarnwell
