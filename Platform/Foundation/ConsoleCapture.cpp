/*
 * Records console lines through a listener that LogOutput calls from the moment of construction
 * until destruction; the mutex guards the list.
 */
#include "Platform/Foundation/ConsoleCapture.hpp"

#include "Platform/Foundation/LogOutput.hpp"

#include <algorithm>

namespace platform {

ConsoleCapture::ConsoleCapture()
{
    listener_ = LogOutput::addLineListener([this](std::string_view line) {
        const std::lock_guard lock(*mutex_);
        lines_.emplace_back(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    // The listener holds this object's address, so it is removed before the members are destroyed.
    LogOutput::removeListener(listener_);
}

std::vector<std::string> ConsoleCapture::lines() const
{
    const std::lock_guard lock(*mutex_);
    // Returns a copy, so the caller can read it while other threads add lines.
    return lines_;
}

bool ConsoleCapture::contains(std::string_view fragment) const
{
    const std::lock_guard lock(*mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [fragment](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

void ConsoleCapture::clear()
{
    const std::lock_guard lock(*mutex_);
    lines_.clear();
}

} // namespace platform
