#pragma once

#include <stdexcept>

namespace tarnwell {

// The timer of withGroqTimeout ran out before the cloud operation ended.
class GroqTimeoutError : public std::runtime_error {
public:
    GroqTimeoutError();
};

} // namespace tarnwell
