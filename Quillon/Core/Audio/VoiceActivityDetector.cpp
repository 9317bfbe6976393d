/*
 * Turns per-frame voiced flags into sample ranges, times and silences. Subclasses supply
 * voiceActivity; calculateActiveChunks merges its flags into ranges, and the seek clip and
 * timestamp methods only reshape those ranges, so overriding either of the two changes all of
 * them. findLongestSilence works apart from this, on flags the caller already has. Multiplying by
 * the frame length converts frame indices to samples throughout.
 */
#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillon {

// A zero frame length would break the arithmetic that depends on it: frame counts divide by it and
// every frame would start at sample 0.
VoiceActivityDetector::VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples,
                                             std::int64_t frameOverlapSamples)
    : sampleRate_(sampleRate), frameLengthSamples_(frameLengthSamples), frameOverlapSamples_(frameOverlapSamples)
{
    if (sampleRate <= 0 || frameLengthSamples <= 0 || frameOverlapSamples < 0) {
        throw std::invalid_argument("voice activity frames need a positive rate and length and no negative overlap "
                                    "(rate " +
                                    std::to_string(sampleRate) + ", length " + std::to_string(frameLengthSamples) +
                                    ", overlap " + std::to_string(frameOverlapSamples) + ")");
    }
}

// Runs to completion on the calling thread; a subclass with work to hand off can override it.
std::vector<bool> VoiceActivityDetector::voiceActivityAsync(std::span<const float> samples) const
{
    return voiceActivity(samples);
}

std::vector<VoiceActivityDetector::IndexRange>
VoiceActivityDetector::calculateActiveChunks(std::span<const float> samples) const
{
    const std::vector<bool> activity = voiceActivity(samples);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<IndexRange> ranges;
    bool previousVoiced = false;
    for (std::size_t i = 0; i < activity.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(i);
        if (activity[i]) {
            // The last frame may be partial, so its end is cut to the sample count. Flags 1, 1, 0,
            // 1 over 5600 samples in frames of 1600 give 0 to 3200 and 4800 to 5600, not 6400.
            const std::int64_t end = std::min(count, (frame + 1) * frameLengthSamples_);
            // A voiced predecessor has already pushed a range, so back() is valid here.
            if (previousVoiced) {
                ranges.back().endIndex = end;
            } else {
                ranges.push_back({.startIndex = frame * frameLengthSamples_, .endIndex = end});
            }
        }
        previousVoiced = activity[i];
    }
    return ranges;
}

// The result is not limited to the audio: the index just past a partial last frame maps beyond the
// final sample.
std::int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(std::int64_t index) const
{
    return index * frameLengthSamples_;
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(std::int64_t index) const
{
    // The product is formed in integers and only then converted, so rounding does not build up
    // over frames. Frame 5 of 1600 samples at 16 kHz is 8000 / 16000 = 0.5 s.
    return static_cast<float>(index * frameLengthSamples_) / static_cast<float>(sampleRate_);
}

std::optional<VoiceActivityDetector::IndexRange>
VoiceActivityDetector::findLongestSilence(const std::vector<bool>& activity) const
{
    std::optional<IndexRange> longest;
    // -1 means that no silent run is open.
    std::int64_t runStart = -1;
    const auto close = [&](std::int64_t end) {
        if (runStart < 0) return;
        // Strictly greater keeps the earliest run on a tie: flags 0, 1, 0, 0, 1, 0, 0 give frames
        // 2 to 4, not 5 to 7.
        if (!longest || end - runStart > longest->endIndex - longest->startIndex) {
            longest = IndexRange{.startIndex = runStart, .endIndex = end};
        }
        runStart = -1;
    };
    for (std::size_t i = 0; i < activity.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(i);
        if (!activity[i] && runStart < 0) runStart = frame;
        if (activity[i]) close(frame);
    }
    // A silence that lasts to the end has no voiced frame to close it, so it is closed here.
    close(static_cast<std::int64_t>(activity.size()));
    return longest;
}

// Each range adds two values, so the list has an even length and DecodingOptions::prepareSeekClips
// pairs it up again without adding an open end.
std::vector<float> VoiceActivityDetector::voiceActivityClipTimestamps(std::span<const float> samples) const
{
    std::vector<float> timestamps;
    for (const TimeRange& range : calculateSeekTimestamps(samples)) {
        timestamps.push_back(range.startTime);
        timestamps.push_back(range.endTime);
    }
    return timestamps;
}

std::vector<std::pair<std::int64_t, std::int64_t>>
VoiceActivityDetector::calculateNonSilentSeekClips(std::span<const float> samples) const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (const IndexRange& range : calculateActiveChunks(samples)) clips.emplace_back(range.startIndex, range.endIndex);
    return clips;
}

std::vector<VoiceActivityDetector::TimeRange>
VoiceActivityDetector::calculateSeekTimestamps(std::span<const float> samples) const
{
    std::vector<TimeRange> times;
    // Single precision holds every whole number only up to 16777216, about 17 minutes of samples
    // at 16 kHz; later times may be off by a fraction of a sample or more.
    const auto rate = static_cast<float>(sampleRate_);
    for (const IndexRange& range : calculateActiveChunks(samples)) {
        times.push_back({.startTime = static_cast<float>(range.startIndex) / rate,
                         .endTime = static_cast<float>(range.endIndex) / rate});
    }
    return times;
}

} // namespace quillon
