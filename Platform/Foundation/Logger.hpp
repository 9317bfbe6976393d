/*
 * Turns a typed logging call into a level, a format and a span of arguments. The per-level
 * templates differ in the level they pass and share one packing step, after which the non-template
 * log does the rendering. The methods are const and read the two stored strings without changing
 * them, so concurrent calls need no lock here.
 */
#pragma once

#include "Platform/Foundation/LogArgument.hpp"
#include "Platform/Foundation/LogLevel.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A handle on the system log for one subsystem and category. Formats take os_log specifiers
// ("%{public}s", "%{private}s", "%{bool}d", "%{public}.*f", "%ld", "%u", "%@", ...); see
// formatLogMessage. Safe to use from any thread.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <typename... Arguments>
    void debug(std::string_view format, const Arguments&... arguments) const
    {
        write(LogLevel::debug, format, arguments...);
    }
    template <typename... Arguments>
    void info(std::string_view format, const Arguments&... arguments) const
    {
        write(LogLevel::info, format, arguments...);
    }
    // The log's "default" level.
    template <typename... Arguments>
    void notice(std::string_view format, const Arguments&... arguments) const
    {
        write(LogLevel::notice, format, arguments...);
    }
    template <typename... Arguments>
    void error(std::string_view format, const Arguments&... arguments) const
    {
        write(LogLevel::error, format, arguments...);
    }
    template <typename... Arguments>
    void fault(std::string_view format, const Arguments&... arguments) const
    {
        write(LogLevel::fault, format, arguments...);
    }

    template <typename... Arguments>
    void write(LogLevel level, std::string_view format, const Arguments&... arguments) const
    {
        // Converts the arguments in call order; a type from which no LogArgument can be
        // constructed fails to compile, and a call without arguments gives an empty array. The
        // span passed on points into this local array, which is enough because log renders the
        // text before it returns.
        const std::array<LogArgument, sizeof...(Arguments)> packed{LogArgument(arguments)...};
        log(level, format, packed);
    }

    void log(LogLevel level, std::string_view format, std::span<const LogArgument> arguments) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace platform
