/*
 * Passes the message to what() and keeps the code beside it.
 */
#include "Platform/CoreML/MLModelError.hpp"

namespace platform {

MLModelError::MLModelError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

} // namespace platform
