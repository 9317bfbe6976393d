#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Sample encodings of PCM audio.
enum class AVAudioCommonFormat : int {
    otherFormat = 0,
    pcmFormatFloat32 = 1,
    pcmFormatFloat64 = 2,
    pcmFormatInt16 = 3,
    pcmFormatInt32 = 4,
};

// A PCM audio format: encoding, rate, channel count and layout. A value type; two formats are
// equal when all four parts are.
class AVAudioFormat {
public:
    // None for no channels or a rate that is not a positive finite number. `otherFormat`
    // describes files whose samples no buffer holds (24-bit integers).
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved);
    // 32-bit float, non-interleaved.
    static std::optional<AVAudioFormat> standard(double sampleRate, std::uint32_t channelCount);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }
    bool isStandard() const { return commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 && !interleaved_; }

    std::uint32_t bytesPerSample() const;
    // Bytes of one frame in one channel buffer: all channels when interleaved, one otherwise.
    std::uint32_t bytesPerFrame() const;
    // Channel buffers of a PCM buffer in this format: one when interleaved.
    std::uint32_t bufferCount() const { return interleaved_ ? 1 : channelCount_; }

    // For example "2 ch, 44100 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AVAudioFormat&) const = default;

private:
    AVAudioFormat(AVAudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved)
    {
    }

    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

} // namespace platform
