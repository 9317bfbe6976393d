#pragma once

#include "Platform/Foundation/LogArgument.hpp"

#include <array>
#include <span>
#include <string_view>

// Standard-output lines such as "[Dictation] Model loaded". They end up in the application's
// log file once standard output is redirected there.
namespace platform::Console {

// Writes `line` and a newline, as it is.
void write(std::string_view line);

void printFormatted(std::string_view format, std::span<const LogArgument> arguments);

// printf-style: print("[Sync] uploaded %ld records in %.2f s", count, seconds).
template <typename... Arguments>
void print(std::string_view format, const Arguments&... arguments)
{
    const std::array<LogArgument, sizeof...(Arguments)> packed{LogArgument(arguments)...};
    printFormatted(format, packed);
}

} // namespace platform::Console
