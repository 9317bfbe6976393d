#pragma once

#include <stdexcept>

namespace tarnwell {

// A retried cloud step did not finish within its deadline.
class MacGroqRetryTimeoutError final : public std::runtime_error {
public:
    MacGroqRetryTimeoutError();
};

} // namespace tarnwell
