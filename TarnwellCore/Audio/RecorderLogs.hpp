#pragma once

#include "Platform/Foundation/Logger.hpp"

namespace tarnwell {

// The microphone's two logs: capture ("audio") and configuration changes ("interruption").
const platform::Logger& recorderAudioLog();
const platform::Logger& recorderInterruptLog();

} // namespace tarnwell
