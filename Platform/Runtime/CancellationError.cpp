#include "Platform/Runtime/CancellationError.hpp"

namespace platform {

CancellationError::CancellationError() : std::runtime_error("The task was cancelled.") {}

} // namespace platform
