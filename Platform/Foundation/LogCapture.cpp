#include "Platform/Foundation/LogCapture.hpp"

#include "Platform/Foundation/LogOutput.hpp"

#include <algorithm>

namespace platform {

LogCapture::LogCapture()
{
    listener_ = LogOutput::addEntryListener([this](const LogEntry& entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    });
}

LogCapture::~LogCapture()
{
    LogOutput::removeListener(listener_);
}

std::vector<LogEntry> LogCapture::entries() const
{
    const std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::messages() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    messages.reserve(entries_.size());
    for (const auto& entry : entries_) {
        messages.push_back(entry.message);
    }
    return messages;
}

bool LogCapture::contains(std::string_view fragment) const
{
    const std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [fragment](const LogEntry& entry) { return entry.message.find(fragment) != std::string::npos; });
}

void LogCapture::clear()
{
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace platform
