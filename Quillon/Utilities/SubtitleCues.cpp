/*
 * Flattens a transcription into timed text cues for subtitles, choosing word or segment
 * granularity separately for each segment.
 */
#include "Quillon/Utilities/SubtitleCues.hpp"

namespace quillon {

std::vector<SubtitleCue> subtitleCues(const TranscriptionResult& result)
{
    std::vector<SubtitleCue> cues;
    for (const auto& segment : result.segments()) {
        // A present but empty word list also falls back to the segment.
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) {
                cues.push_back({word.start, word.end, word.word});
            }
        } else {
            cues.push_back({segment.start, segment.end, segment.text});
        }
    }
    return cues;
}

} // namespace quillon
