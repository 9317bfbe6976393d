#pragma once

#include <string_view>

namespace platform {

// The levels of the unified log; `notice` is the log's "default" level.
enum class LogLevel { debug, info, notice, error, fault };

constexpr std::string_view to_string(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "default";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "default";
}

} // namespace platform
