/*
 * Splits long audio into chunks that start and end at silences where it can. chunkAll walks each
 * seek clip with a moving start, asks splitOnMiddleOfLongestSilence where the current window
 * should end, and begins the next window at that split, so chunks within one clip adjoin without
 * overlap. The detector supplies both the voiced flags and the frame length that turns a frame
 * index back into a sample position.
 */
#include "Quillon/Core/Audio/VADAudioChunker.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "BrackenCore/Logging.hpp"
#include "Quillon/Core/Audio/EnergyVAD.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

std::string seconds(std::int64_t sampleIndex)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(sampleIndex) / platform::speechSampleRate);
    return text;
}

std::span<const float> samplesBetween(std::span<const float> audio, std::int64_t start, std::int64_t end)
{
    return audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>())
{
}

// Looks only at the second half of the window, so a chunk is not cut shorter than about half the
// maximum. For a window from 0 to 480000 the search starts at 240000; a silence over frames 10 to
// 20 has its middle at frame 15, and with 1600-sample frames the split is 240000 + 15 × 1600 =
// 264000.
std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                                            std::int64_t endIndex) const
{
    const std::int64_t midIndex = startIndex + (endIndex - startIndex) / 2;
    const std::vector<bool> activity = vad_->voiceActivity(samplesBetween(audioArray, midIndex, endIndex));
    const auto silence = vad_->findLongestSilence(activity);
    // Without a silent frame the window keeps its full length, even if that cuts through speech.
    if (!silence) return endIndex;
    const std::int64_t middleFrame = silence->startIndex + (silence->endIndex - silence->startIndex) / 2;
    return midIndex + middleFrame * vad_->frameLengthSamples();
}

std::vector<AudioChunk> VADAudioChunker::chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) const
{
    if (maxChunkLength < 1) {
        throw std::invalid_argument("maxChunkLength must be positive, not " + std::to_string(maxChunkLength));
    }
    const auto count = static_cast<std::int64_t>(audioArray.size());
    // Audio that fits is returned whole from offset 0 and the options are not consulted, so clip
    // timestamps have no effect here. Empty audio gives one empty chunk.
    if (count <= maxChunkLength)
        return {AudioChunk{.seekOffsetIndex = 0, .audioSamples = {audioArray.begin(), audioArray.end()}}};

    const DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
    std::vector<AudioChunk> chunks;
    for (const auto& [clipStart, clipEnd] : options.prepareSeekClips(count)) {
        // Clips reaching outside the audio are cut to it.
        const std::int64_t end = std::clamp<std::int64_t>(clipEnd, 0, count);
        // A clip no longer than the padding produces no chunk, as its start already reaches the
        // limit.
        const std::int64_t limit = end - windowPadding_;
        std::int64_t start = std::max<std::int64_t>(clipStart, 0);
        while (start < limit) {
            // With a padding of zero or more the limit cannot pass the end of the audio, so this
            // is reached only with a negative padding.
            if (start >= count) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            // The last stretch of a clip, once it fits one chunk, is taken to the clip's end
            // without looking for silence.
            const std::int64_t split =
                start + maxChunkLength < end
                    ? splitOnMiddleOfLongestSilence(audioArray, start, std::min(start + maxChunkLength, count))
                    : end;
            // A split that does not advance would loop forever. A window of one silent sample
            // gives one, because its midpoint equals its start; the rest of that clip is then left
            // out.
            if (split <= start) break;
            bracken::Logging::debug("Found chunk from " + seconds(start) + " to " + seconds(split));
            const auto samples = samplesBetween(audioArray, start, split);
            chunks.push_back({.seekOffsetIndex = start, .audioSamples = {samples.begin(), samples.end()}});
            start = split;
        }
    }
    return chunks;
}

} // namespace quillon
