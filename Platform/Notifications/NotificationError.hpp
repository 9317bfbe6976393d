#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A notification that could not be handed to the desktop; what() names the reason.
class NotificationError : public std::runtime_error {
public:
    explicit NotificationError(const std::string& reason) : std::runtime_error(reason) {}
};

} // namespace platform
