/*
 * Fixes the what() text here, so throwers pass no message.
 */
#include "TarnwellMac/App/MacGroqRetryTimeoutError.hpp"

namespace tarnwell {

MacGroqRetryTimeoutError::MacGroqRetryTimeoutError() : std::runtime_error("cloud retry step timed out") {}

} // namespace tarnwell
