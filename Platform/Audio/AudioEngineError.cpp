/*
 * Passes the message to `std::runtime_error` and keeps the code beside it.
 */
#include "Platform/Audio/AudioEngineError.hpp"

namespace platform {

AudioEngineError::AudioEngineError(std::int32_t code, const std::string& message)
    : std::runtime_error(message), code_(code)
{
}

} // namespace platform
