#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillon/Core/Models/TranscriptionTimings.hpp"

namespace quillon {

// What a progress callback receives at each decoding step.
struct TranscriptionProgress {
    TranscriptionTimings timings;
    std::string text;
    std::vector<std::int64_t> tokens;
    std::optional<float> temperature;
    std::optional<float> avgLogprob;
    std::optional<float> compressionRatio;
    std::int64_t windowId = 0;
};

} // namespace quillon
