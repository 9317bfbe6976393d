/*
 * Renders the format and its arguments to text on the calling thread, whatever the level, and
 * hands the result to LogOutput with the logger's subsystem and category.
 */
#include "Platform/Foundation/Logger.hpp"

#include "Platform/Foundation/LogFormat.hpp"
#include "Platform/Foundation/LogOutput.hpp"

#include <utility>

namespace platform {

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category))
{
}

void Logger::log(LogLevel level, std::string_view format, std::span<const LogArgument> arguments) const
{
    LogOutput::emit(LogEntry{level, subsystem_, category_, formatLogMessage(format, arguments)});
}

} // namespace platform
