#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A hotkey could not be registered: another application holds the combination, the key does not
// exist on this keyboard, or there is no display.
class HotkeyError : public std::runtime_error {
public:
    explicit HotkeyError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace platform
