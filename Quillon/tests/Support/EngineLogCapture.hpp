/*
 * Collects log lines under a mutex, so that a test can read them while other threads still log.
 * The logger is shared, so two overlapping captures would replace each other's callback.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "BrackenCore/Logging.hpp"

namespace quillon::testing {

// Routes the engine's logger into a list at the given level while alive.
class EngineLogCapture {
public:
    explicit EngineLogCapture(bracken::Logging::LogLevel level = bracken::Logging::LogLevel::debug)
        : previousLevel_(bracken::Logging::shared().logLevel())
    {
        bracken::Logging::shared().setLogLevel(level);
        // The callback holds `this`, which is why the class cannot be copied.
        bracken::Logging::shared().setLoggingCallback([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~EngineLogCapture()
    {
        // Removed first, before the list and mutex it uses are destroyed.
        bracken::Logging::shared().setLoggingCallback({});
        bracken::Logging::shared().setLogLevel(previousLevel_);
    }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        // Returns a copy taken under the lock.
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    bracken::Logging::LogLevel previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace quillon::testing
