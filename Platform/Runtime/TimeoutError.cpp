/*
 * Gives the timeout exception its fixed message, readable through what().
 */
#include "Platform/Runtime/TimeoutError.hpp"

namespace platform {

TimeoutError::TimeoutError() : std::runtime_error("The operation timed out.") {}

} // namespace platform
