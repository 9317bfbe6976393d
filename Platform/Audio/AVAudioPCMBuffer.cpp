/*
 * Keeps the samples of all channels in one vector, of floats or 16-bit integers, and hands out
 * spans into it. `make` turns away unsupported encodings and sizes before the constructor
 * allocates. The typed accessors share `channel`, which checks sample type and index.
 */
#include "Platform/Audio/AVAudioPCMBuffer.hpp"

#include <stdexcept>
#include <string>

namespace platform {

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, std::uint32_t frameCapacity)
{
    const auto common = format.commonFormat();
    if (common != AVAudioCommonFormat::pcmFormatFloat32 && common != AVAudioCommonFormat::pcmFormatInt16) {
        return nullptr;
    }
    // Widened before multiplying, as 32 bits would wrap: 2^31 frames of 2 channels would come out
    // as 0 and pass.
    if (std::uint64_t{frameCapacity} * format.channelCount() > maxSampleCount) return nullptr;
    return std::make_shared<AVAudioPCMBuffer>(Token{}, format, frameCapacity);
}

AVAudioPCMBuffer::AVAudioPCMBuffer(Token, const AVAudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity)
{
    const std::size_t count = std::size_t{frameCapacity} * format.channelCount();
    if (format.commonFormat() == AVAudioCommonFormat::pcmFormatInt16) {
        samples_ = std::vector<std::int16_t>(count);
    } else {
        // The vector zero-fills its elements, so a new buffer holds silence, with a frame length
        // still 0.
        samples_ = std::vector<float>(count);
    }
}

void AVAudioPCMBuffer::setFrameLength(std::uint32_t frameLength)
{
    if (frameLength > frameCapacity_) {
        throw std::invalid_argument("frame length " + std::to_string(frameLength) + " exceeds the capacity of " +
                                    std::to_string(frameCapacity_) + " frames");
    }
    frameLength_ = frameLength;
}

template <class Sample>
std::span<Sample> AVAudioPCMBuffer::channel(std::uint32_t index) const
{
    // `samples_` is mutable, so this const method can give out writable spans; the const
    // `floatChannelData` narrows its span to const samples.
    auto* samples = std::get_if<std::vector<Sample>>(&samples_);
    if (samples == nullptr) throw std::logic_error("the buffer does not hold samples of this type");
    if (index >= format_.bufferCount()) {
        throw std::out_of_range("channel buffer " + std::to_string(index) + " of " +
                                std::to_string(format_.bufferCount()));
    }
    // Deinterleaved channels lie end to end: with a capacity of 512 and two channels, index 1
    // covers samples 512 to 1023. Interleaved, the stride is 2 and index 0 covers all 1024.
    const std::size_t length = std::size_t{frameCapacity_} * stride();
    return std::span<Sample>(*samples).subspan(index * length, length);
}

std::span<float> AVAudioPCMBuffer::floatChannelData(std::uint32_t index)
{
    return channel<float>(index);
}

std::span<const float> AVAudioPCMBuffer::floatChannelData(std::uint32_t index) const
{
    return channel<float>(index);
}

std::span<std::int16_t> AVAudioPCMBuffer::int16ChannelData(std::uint32_t index)
{
    return channel<std::int16_t>(index);
}

} // namespace platform
