#pragma once

#include "TarnwellCore/Models/TokenInfo.hpp"

#include <string>
#include <vector>

namespace tarnwell {

// One recognised segment of the application's transcription result.
struct TranscriptionSegment {
    std::string text;
    double startTime = 0; // seconds from the start of the audio
    double endTime = 0;
    double confidence = 0; // 0 to 1
    double noSpeechProb = 0;
    std::vector<TokenInfo> tokens;
};

} // namespace tarnwell
