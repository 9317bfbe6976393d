#pragma once

#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellCore/Models/TranscriptionSegment.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell {

// The application's result of one speech-to-text pass (not the speech engine's type of the same
// name): what every stage after the speech adapter sees.
struct TranscriptionResult {
    platform::Uuid id;
    std::string rawText; // trimmed of surrounding white space and line breaks by the producer
    std::string language;
    double confidence = 0; // 0 to 1
    std::vector<TranscriptionSegment> segments;
    std::chrono::system_clock::time_point timestamp;
    std::int64_t processingTimeMs = 0; // whole milliseconds, truncated
};

} // namespace tarnwell
