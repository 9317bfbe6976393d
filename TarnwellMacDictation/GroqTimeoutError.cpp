/*
 * Gives the time-out error a fixed text for what().
 */
#include "TarnwellMacDictation/GroqTimeoutError.hpp"

namespace tarnwell {

GroqTimeoutError::GroqTimeoutError() : std::runtime_error("GroqTimeoutError") {}

} // namespace tarnwell
