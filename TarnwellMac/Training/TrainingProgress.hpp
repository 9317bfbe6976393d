#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

// One progress report of a training run.
struct TrainingProgress {
    std::int64_t iteration = 0;
    std::int64_t totalIterations = 0;
    std::optional<double> loss;
    std::string message;

    bool operator==(const TrainingProgress&) const = default;
};

} // namespace tarnwell
