#pragma once

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <cstdint>
#include <memory>

#include "Quillon/Core/Audio/AudioChunking.hpp"
#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"

namespace quillon {

// Cuts audio longer than one chunk at silences: each chunk ends in the middle of the first
// longest silence of the second half of its window, or at the window's end.
class VADAudioChunker : public AudioChunking {
public:
    // One second of audio.
    static constexpr std::int64_t defaultWindowPadding = platform::speechSampleRate;

    // An absent detector is the default EnergyVAD.
    explicit VADAudioChunker(std::int64_t windowPadding = defaultWindowPadding,
                             std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // A single chunk when the audio fits `maxChunkLength`. Otherwise chunks are found within each
    // seek clip of the options (clamped to the audio), none starting in the last `windowPadding`
    // samples of a clip; samples there after the last split belong to no chunk. Throws
    // std::invalid_argument for a `maxChunkLength` below 1.
    std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) const override;

private:
    std::int64_t splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                               std::int64_t endIndex) const;

    std::int64_t windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

} // namespace quillon
