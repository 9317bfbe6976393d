#pragma once

#include <stdexcept>

namespace platform {

// Thrown at a suspension point or by checkCancellation() once the task has been cancelled.
class CancellationError : public std::runtime_error {
public:
    CancellationError();
};

} // namespace platform
