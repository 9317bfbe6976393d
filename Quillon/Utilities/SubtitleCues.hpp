#pragma once

#include <string>
#include <vector>

#include "Quillon/Core/Models/TranscriptionResult.hpp"

namespace quillon {

struct SubtitleCue {
    float start = 0;
    float end = 0;
    std::string text;
};

// One cue per word for segments with word timings, one per segment otherwise, in order.
std::vector<SubtitleCue> subtitleCues(const TranscriptionResult& result);

} // namespace quillon
