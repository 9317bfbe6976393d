#pragma once

#include "Platform/Foundation/VectorLevel.hpp"

namespace platform {

// Lowers the level in use to `cap` while alive (never raises it), for tests and benchmarks that
// run each level in one process; the level before comes back at destruction. Caps nest; set
// them only while no vectorised routine runs.
class VectorLevelCap {
public:
    explicit VectorLevelCap(VectorLevel cap);
    ~VectorLevelCap();
    VectorLevelCap(const VectorLevelCap&) = delete;
    VectorLevelCap& operator=(const VectorLevelCap&) = delete;

private:
    VectorLevel previous_;
};

} // namespace platform
