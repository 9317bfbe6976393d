/*
 * Passes console lines to LogOutput, either as they are or after formatLogMessage has filled in
 * the arguments.
 */
#include "Platform/Foundation/Console.hpp"

#include "Platform/Foundation/LogFormat.hpp"
#include "Platform/Foundation/LogOutput.hpp"

namespace platform::Console {

void write(std::string_view line)
{
    LogOutput::emitConsoleLine(line);
}

void printFormatted(std::string_view format, std::span<const LogArgument> arguments)
{
    LogOutput::emitConsoleLine(formatLogMessage(format, arguments));
}

} // namespace platform::Console
