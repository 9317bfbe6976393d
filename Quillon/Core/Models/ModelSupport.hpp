#pragma once

#include <string>
#include <vector>

namespace quillon {

// The models of one device class.
struct ModelSupport {
    std::string defaultModel; // the model folder name to use by default
    std::vector<std::string> supported;
    // Known model folder names the device class cannot run; worked out, never read or written.
    std::vector<std::string> disabled;

    bool operator==(const ModelSupport&) const = default;
};

} // namespace quillon
