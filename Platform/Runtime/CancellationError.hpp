#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform {

// Thrown at a suspension point or by checkCancellation() once the task has been cancelled.
class CancellationError : public std::runtime_error {
public:
    CancellationError();
};

// Throws CancellationError once `stop` has been requested: the check of blocking work that is
// handed its token explicitly (a task checks its own with checkCancellation()).
void throwIfStopRequested(const std::stop_token& stop);

} // namespace platform
