/*
 * Builds the whole subtitle text in memory and hands it to writeFile once; a result without cues
 * still gives the header and its blank line.
 */
#include "Quillon/Utilities/WriteVTT.hpp"

#include "Quillon/Utilities/SubtitleCues.hpp"

namespace quillon {

Outcome<std::string> WriteVTT::write(const TranscriptionResult& result, const std::string& to,
                                     const std::optional<Options>&)
{
    std::string contents = "WEBVTT\n\n";
    for (const auto& cue : subtitleCues(result)) {
        contents += formatTiming(cue.start, cue.end, cue.text);
    }
    return writeFile(to, "vtt", contents);
}

} // namespace quillon
