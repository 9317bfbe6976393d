#pragma once

#include <stdexcept>

namespace platform {

// Thrown by withTimeout() when the deadline passes before the work ends.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError();
};

} // namespace platform
