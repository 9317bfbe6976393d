#pragma once

#include "BrackenCore/Describe.hpp"
#include "Platform/Foundation/LogLevel.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace bracken {

// The speech engine's leveled logger. A message is its items' texts joined by one space, with no
// level, time or prefix added; it goes to the installed callback, or else to the system log
// (subsystem "com.bracken.brackencore", category "Bracken"). Level and callback may be changed
// from any thread.
class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    using Callback = std::function<void(const std::string& message)>;

    // 1 to 4; nothing for any other value.
    static std::optional<LogLevel> logLevelFromRawValue(int rawValue);

    static Logging& shared();

    LogLevel logLevel() const noexcept { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) noexcept { logLevel_.store(level, std::memory_order_relaxed); }

    // An empty function means no callback.
    Callback loggingCallback() const;
    void setLoggingCallback(Callback callback);

    // Writes one message whatever the level, with the given system-log type.
    void log(const std::string& message, platform::LogLevel type = platform::LogLevel::notice) const;

    template <class... Items>
    static std::string compose([[maybe_unused]] std::string_view separator, const Items&... items)
    {
        std::string message;
        if constexpr (sizeof...(Items) > 0) {
            bool first = true;
            const auto append = [&](const std::string& text) {
                if (!first) message += separator;
                message += text;
                first = false;
            };
            (append(describe(items)), ...);
        }
        return message;
    }

    // Each writes when the shared level's raw value is at most the message's (debug 1, info 2,
    // error 3); the level is checked before the items are turned into text.
    template <class... Items>
    static void debug(const Items&... items)
    {
        emit(LogLevel::debug, items...);
    }
    template <class... Items>
    static void info(const Items&... items)
    {
        emit(LogLevel::info, items...);
    }
    template <class... Items>
    static void error(const Items&... items)
    {
        emit(LogLevel::error, items...);
    }

    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of time × 1000, runs, the time per run (0
    // without runs) and the share of `fullPipelineDuration` (milliseconds).
    static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

    // Resident memory of the process in whole mebibytes; 0 when it cannot be read.
    static std::uint64_t getMemoryUsage();
    // Debug message: `message` + " - Memory usage: " + getMemoryUsage() + " MB". Measures even
    // when the message is filtered out.
    static void logCurrentMemoryUsage(const std::string& message);

private:
    Logging();

    static bool enabled(LogLevel level) noexcept
    {
        return static_cast<int>(shared().logLevel()) <= static_cast<int>(level);
    }

    template <class... Items>
    static void emit(LogLevel level, const Items&... items)
    {
        if (!enabled(level)) return;
        shared().log(compose(" ", items...), systemLogType(level));
    }

    static platform::LogLevel systemLogType(LogLevel level) noexcept;

    std::atomic<LogLevel> logLevel_{LogLevel::none};
    mutable std::mutex callbackMutex_;
    Callback loggingCallback_;
    platform::Logger logger_;
};

std::uint64_t getMemoryUsage();
void logCurrentMemoryUsage(const std::string& message);

} // namespace bracken
