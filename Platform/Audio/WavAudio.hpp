#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// How the samples of a WAV file were stored.
enum class WavSampleFormat {
    pcm16,   // signed 16-bit integers
    pcm24,   // signed 24-bit integers
    float32, // IEEE 32-bit floats
};

// Decoded WAV audio: samples as floats, interleaved frame by frame. Integer samples are scaled
// into [-1, 1) by dividing by 2^(bits-1); float samples are kept as stored.
struct WavAudio {
    std::uint32_t sampleRate = 0;
    std::uint16_t channelCount = 0;
    WavSampleFormat sampleFormat = WavSampleFormat::pcm16;
    std::vector<float> samples;

    std::size_t frameCount() const { return channelCount == 0 ? 0 : samples.size() / channelCount; }
};

} // namespace platform
