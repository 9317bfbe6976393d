#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// The X display cannot be reached or refused a request.
class X11Error : public std::runtime_error {
public:
    explicit X11Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace platform
