#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A JSON text that is malformed or outside its reader's JsonLimits.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& detail) : std::runtime_error(detail) {}
};

} // namespace platform
