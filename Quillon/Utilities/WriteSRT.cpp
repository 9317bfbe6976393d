/*
 * Builds the whole subtitle text in memory, numbering cues from 1, then hands it to writeFile
 * once; a result without cues gives empty contents.
 */
#include "Quillon/Utilities/WriteSRT.hpp"

#include "Quillon/Utilities/SubtitleCues.hpp"

namespace quillon {

Outcome<std::string> WriteSRT::write(const TranscriptionResult& result, const std::string& to,
                                     const std::optional<Options>&)
{
    std::string contents;
    int index = 1;
    for (const auto& cue : subtitleCues(result)) {
        contents += formatSegment(index++, cue.start, cue.end, cue.text);
    }
    return writeFile(to, "srt", contents);
}

} // namespace quillon
