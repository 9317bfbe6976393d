#pragma once

#include <string>

namespace tarnwell {

// An input device as logs and the warm-up decision see it.
struct InputDeviceDescription {
    std::string name;           // "unknown" when it cannot be read
    std::string transportLabel; // "Bluetooth", "USB", ... or "unknown"
};

} // namespace tarnwell
