#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// How far a snapshot download has come, counted in bytes of the matching files (those already
// on disk count as done). The total grows when a file of unlisted size announces its length.
// A repository made by a recipe counts in units of its own; only the fraction compares.
struct HubProgress {
    std::int64_t completedUnitCount = 0;
    std::int64_t totalUnitCount = 0;

    // completed ÷ total; 0 while the total is not positive.
    double fractionCompleted() const
    {
        return totalUnitCount > 0 ? static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount) : 0;
    }
};

using HubProgressHandler = std::function<void(const HubProgress&)>;

} // namespace platform
