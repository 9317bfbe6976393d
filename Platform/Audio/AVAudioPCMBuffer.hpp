#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace platform {

// PCM audio in memory: room for `frameCapacity` frames of one format, of which the first
// `frameLength` are valid. Held by shared pointer, as buffers are passed along and changed in
// place. Float32 and Int16 samples are stored; each channel buffer spans the whole capacity.
class AVAudioPCMBuffer {
    struct Token {};

public:
    // Buffers larger than this many samples are not made.
    static constexpr std::uint64_t maxSampleCount = std::uint64_t{1} << 30;

    // Null for an encoding other than Float32 or Int16, or a buffer above `maxSampleCount`.
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, std::uint32_t frameCapacity);

    AVAudioPCMBuffer(Token, const AVAudioFormat& format, std::uint32_t frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Throws std::invalid_argument beyond the capacity.
    void setFrameLength(std::uint32_t frameLength);
    // Samples from one frame to the next within a channel buffer.
    std::uint32_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    bool hasFloatChannelData() const { return std::holds_alternative<std::vector<float>>(samples_); }
    bool hasInt16ChannelData() const { return std::holds_alternative<std::vector<std::int16_t>>(samples_); }
    // Channel buffer `index` (below `format().bufferCount()`) over the whole capacity. Throws
    // std::logic_error when the samples are of the other type, std::out_of_range for the index.
    std::span<float> floatChannelData(std::uint32_t index);
    std::span<const float> floatChannelData(std::uint32_t index) const;
    std::span<std::int16_t> int16ChannelData(std::uint32_t index);

private:
    template <class Sample>
    std::span<Sample> channel(std::uint32_t index) const;

    AVAudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    mutable std::variant<std::vector<float>, std::vector<std::int16_t>> samples_;
};

} // namespace platform
