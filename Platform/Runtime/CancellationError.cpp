/*
 * Turns a stop request into an exception, so that blocking work unwinds as on any error.
 */
#include "Platform/Runtime/CancellationError.hpp"

namespace platform {

CancellationError::CancellationError() : std::runtime_error("The task was cancelled.") {}

void throwIfStopRequested(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace platform
