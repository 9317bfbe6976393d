/*
 * Routes finished messages to one sink and supplies the time and memory figures used in log lines.
 * The level filter runs in the header's templates, so log writes whatever reaches it, to the
 * callback when one is installed and otherwise to the system logger. The callback is guarded by a
 * mutex, the level is a separate atomic, and the free functions at the end forward to the static
 * members.
 */
#include "BrackenCore/Logging.hpp"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace bracken {

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(int rawValue)
{
    // Checked first, since the cast would accept a number that has no enumerator.
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return static_cast<LogLevel>(rawValue);
}

Logging::Logging() : logger_("com.bracken.brackencore", "Bracken") {}

Logging& Logging::shared()
{
    // Built on the first call; the language makes that initialisation thread-safe.
    static Logging logging;
    return logging;
}

Logging::Callback Logging::loggingCallback() const
{
    const std::lock_guard lock(callbackMutex_);
    // Returns a copy, which keeps the function alive for the caller even if another thread
    // replaces it meanwhile.
    return loggingCallback_;
}

void Logging::setLoggingCallback(Callback callback)
{
    const std::lock_guard lock(callbackMutex_);
    loggingCallback_ = std::move(callback);
}

void Logging::log(const std::string& message, platform::LogLevel type) const
{
    // Called outside the lock, so a callback may log or replace itself.
    if (const Callback callback = loggingCallback()) {
        // The callback gets the text alone; type matters only to the system log.
        callback(message);
        return;
    }
    logger_.write(type, "%{public}@", message);
}

platform::LogLevel Logging::systemLogType(LogLevel level) noexcept
{
    switch (level) {
    case LogLevel::debug:
        return platform::LogLevel::debug;
    case LogLevel::info:
        return platform::LogLevel::info;
    case LogLevel::error:
        return platform::LogLevel::error;
    case LogLevel::none:
        break;
    }
    // Reached by none and by any number outside the enum.
    return platform::LogLevel::notice;
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration)
{
    // A time of 0.5 over 10 runs with a full duration of 2000 gives 500 ms, 50 ms per run and 25
    // %.
    const double milliseconds = time * 1000;
    const double perRun = runs > 0 ? milliseconds / runs : 0;
    const double percentage = milliseconds / fullPipelineDuration * 100;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", milliseconds, runs, perRun,
                  percentage);
    return buffer;
}

std::uint64_t Logging::getMemoryUsage()
{
    // statm: total and resident sizes in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t totalPages = 0;
    std::uint64_t residentPages = 0;
    // The total is read only to get to the second field.
    if (!(statm >> totalPages >> residentPages)) return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return 0;
    // Shifting by 20 divides by 2^20 and rounds down: 25700 pages of 4096 bytes give 100.
    return (residentPages * static_cast<std::uint64_t>(pageSize)) >> 20;
}

void Logging::logCurrentMemoryUsage(const std::string& message)
{
    const std::uint64_t usage = getMemoryUsage();
    debug(message + " - Memory usage: " + std::to_string(usage) + " MB");
}

std::uint64_t getMemoryUsage()
{
    return Logging::getMemoryUsage();
}

void logCurrentMemoryUsage(const std::string& message)
{
    Logging::logCurrentMemoryUsage(message);
}

} // namespace bracken
