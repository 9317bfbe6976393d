#pragma once

#include "Platform/Foundation/LogEntry.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Collects every `Logger` message written while it is alive (from any thread), for tests.
// Messages still reach standard error.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> messages() const;
    // True when some message contains `fragment`.
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::uint64_t listener_ = 0;
};

} // namespace platform
