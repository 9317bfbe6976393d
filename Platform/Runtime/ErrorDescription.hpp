#pragma once

#include <exception>
#include <string>

namespace platform {

// The caught error's own text: what() of a standard exception, "unknown error" for anything else.
std::string describe(const std::exception_ptr& error);

} // namespace platform
