#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Quillon/Core/Models/TranscriptionProgress.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"

namespace quillon {

// Called at each decoding step; answering false stops the current window's decoding.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// Called with the segments of each window.
using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

} // namespace quillon
