#pragma once

#include "Quillon/Core/Models/ModelSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillon {

// One row of the device-support table.
struct DeviceSupport {
    std::optional<std::string> chips;     // for people, e.g. "M2, M3, M4"
    std::vector<std::string> identifiers; // hardware model prefixes, e.g. "Mac14", "iPad13,4"
    ModelSupport models;

    bool operator==(const DeviceSupport&) const = default;
};

} // namespace quillon
