/*
 * Hands the message to std::runtime_error and keeps the case for kind().
 */
#include "Platform/Audio/WavError.hpp"

namespace platform {

WavError::WavError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

} // namespace platform
