/*
 * Puts separately transcribed chunks back on the timeline of the whole recording. Each successful
 * chunk's sample offset is turned into seconds and added to its segments and words, while failed
 * chunks are logged and left out.
 */
#include "Quillon/Core/Audio/AudioChunking.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"

#include <stdexcept>
#include <string>

#include "BrackenCore/Logging.hpp"

namespace quillon {

namespace {

// Seeks count samples while starts and ends are seconds, so the two shifts are passed separately.
TranscriptionSegment shifted(TranscriptionSegment segment, std::int64_t sampleShift, float seekTime)
{
    segment.seek += sampleShift;
    segment.start += seekTime;
    segment.end += seekTime;
    if (segment.words) {
        for (WordTiming& word : *segment.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return segment;
}

} // namespace

AudioChunking::ChunkResults
AudioChunking::updateSeekOffsetsForResults(const std::vector<Outcome<ChunkResults>>& chunkedResults,
                                           const std::vector<AudioChunk>& audioChunks) const
{
    // Checked before the loop, so a mismatch leaves the results untouched.
    if (chunkedResults.size() != audioChunks.size()) {
        throw std::invalid_argument(std::to_string(chunkedResults.size()) + " chunk outcomes for " +
                                    std::to_string(audioChunks.size()) + " chunks");
    }
    ChunkResults updated;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        const auto& outcome = chunkedResults[i];
        if (!outcome.isSuccess()) {
            bracken::Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " +
                                    platform::describe(outcome.error()));
            continue;
        }
        // For 260800 the quotient 16.3 is stored slightly low, the product below comes to about
        // 260799.98, and the cast cuts it to 260799.
        const float seekTime =
            static_cast<float>(audioChunks[i].seekOffsetIndex) / static_cast<float>(platform::speechSampleRate);
        // Kept in single precision as the timeline has always been computed.
        const auto sampleShift = static_cast<std::int64_t>(seekTime * static_cast<float>(platform::speechSampleRate));
        // The results are shared objects and must not be null. Other holders see the change, and a
        // second call on the same results would shift them again.
        for (const auto& result : outcome.value()) {
            std::vector<TranscriptionSegment> segments = result->segments();
            for (TranscriptionSegment& segment : segments) segment = shifted(std::move(segment), sampleShift, seekTime);
            result->setSeekTime(seekTime);
            result->setSegments(std::move(segments));
            updated.push_back(result);
        }
    }
    return updated;
}

} // namespace quillon
