#pragma once

#include "Platform/Foundation/LogLevel.hpp"

#include <string>

namespace platform {

// One rendered message of a `Logger`.
struct LogEntry {
    LogLevel level = LogLevel::notice;
    std::string subsystem;
    std::string category;
    std::string message;
};

} // namespace platform
