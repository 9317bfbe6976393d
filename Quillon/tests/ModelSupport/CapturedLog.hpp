/*
 * Hooks into the shared engine logger for the lifetime of an object; destruction sets the level to
 * none rather than restoring the earlier one.
 */
#pragma once

#include "BrackenCore/Logging.hpp"

#include <string>
#include <vector>

// Collects the engine's log lines at debug level while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        bracken::Logging::shared().setLogLevel(bracken::Logging::LogLevel::debug);
        // The callback holds this object's address, hence the deleted copies and the reset in the
        // destructor.
        bracken::Logging::shared().setLoggingCallback([this](const std::string& line) { lines_.push_back(line); });
    }
    ~CapturedLog()
    {
        bracken::Logging::shared().setLoggingCallback({});
        bracken::Logging::shared().setLogLevel(bracken::Logging::LogLevel::none);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
