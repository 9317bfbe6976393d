/*
 * Resamples tap buffers by pull: convert() widens a buffer to float if needed, then the platform
 * converter asks for it through a block while the output is collected. The running totals of
 * frames in and out link one call to the next, because they decide how much output the next buffer
 * is given room for. Buffers therefore have to arrive in recording order on the same instance.
 */
#include "TarnwellCore/Audio/CaptureConverter.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwell {
namespace {

using platform::AVAudioCommonFormat;
using platform::AVAudioConverterInputStatus;
using platform::AVAudioConverterOutputStatus;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

// Picks the format the platform converter will read. 16-bit input keeps its rate, channel count
// and interleaving, so asFloat() can widen it position by position; any other non-float type gives
// none, and make() then returns null.
std::optional<AVAudioFormat> floatFormatOf(const AVAudioFormat& format)
{
    if (format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32) return format;
    if (format.commonFormat() != AVAudioCommonFormat::pcmFormatInt16) return std::nullopt;
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, format.sampleRate(), format.channelCount(),
                               format.isInterleaved());
}

} // namespace

std::unique_ptr<CaptureConverter> CaptureConverter::make(const AVAudioFormat& inputFormat,
                                                         const AVAudioFormat& targetFormat)
{
    const std::optional<AVAudioFormat> floatFormat = floatFormatOf(inputFormat);
    if (!floatFormat) return nullptr;
    auto converter = platform::AVAudioConverter::make(*floatFormat, targetFormat);
    if (!converter) return nullptr;
    return std::make_unique<CaptureConverter>(Token{}, inputFormat, std::move(converter));
}

CaptureConverter::CaptureConverter(Token, const AVAudioFormat& inputFormat,
                                   std::unique_ptr<platform::AVAudioConverter> converter)
    : inputFormat_(inputFormat), converter_(std::move(converter))
{
}

std::optional<std::vector<float>> CaptureConverter::convert(const AVAudioPCMBuffer& buffer)
{
    // Checked before anything is counted, so a buffer in another format leaves the totals and the
    // resampler as they were.
    if (buffer.format() != inputFormat_) return std::nullopt;
    const std::uint32_t frames = buffer.frameLength();
    std::shared_ptr<const AVAudioPCMBuffer> input = asFloat(buffer);
    if (!input) return std::nullopt;

    // The buffer goes to the converter once; asked again within the conversion, the block has
    // nothing more, so no audio is repeated.
    bool handedOver = false;
    const platform::AVAudioConverterInputBlock block = [&](std::uint32_t, AVAudioConverterInputStatus& status) {
        if (handedOver) {
            // Reporting no data for now, rather than the end of the stream, keeps the resampler
            // open for the next buffer.
            status = AVAudioConverterInputStatus::noDataNow;
            return std::shared_ptr<const AVAudioPCMBuffer>();
        }
        handedOver = true;
        status = AVAudioConverterInputStatus::haveData;
        return input;
    };

    std::vector<float> samples;
    // Output left in the resampler may fill a small output before the buffer is asked for:
    // convert again until it has been taken, so it is never skipped.
    while (!handedOver) {
        // Worked out anew on each pass, since framesOut_ has grown. One frame is the minimum: a
        // first buffer of 1 frame from 48 kHz to 16 kHz is due floor(1/3) = 0 samples, yet the
        // converter needs some room to fill before it asks for input.
        const std::uint32_t capacity = std::max<std::uint32_t>(outputCapacity(frames), 1);
        const auto output = AVAudioPCMBuffer::make(converter_->outputFormat(), capacity);
        if (!output) return std::nullopt;
        const auto result = converter_->convert(*output, block);
        if (result.status == AVAudioConverterOutputStatus::error || !output->hasFloatChannelData()) {
            return std::nullopt;
        }
        const auto channel = output->floatChannelData(0).first(output->frameLength());
        samples.insert(samples.end(), channel.begin(), channel.end());
        framesOut_ += output->frameLength();
    }
    // Added only after the loop, because outputCapacity() adds the current frames itself and would
    // otherwise count them twice.
    framesIn_ += frames;
    return samples;
}

std::shared_ptr<const AVAudioPCMBuffer> CaptureConverter::asFloat(const AVAudioPCMBuffer& buffer)
{
    // Float input is passed on without a copy. The pointer has an empty owner, so it never deletes
    // the caller's buffer.
    if (buffer.hasFloatChannelData()) {
        // The converter takes shared buffers; this one only lives for the conversion.
        return std::shared_ptr<const AVAudioPCMBuffer>(std::shared_ptr<const AVAudioPCMBuffer>(), &buffer);
    }
    const std::uint32_t frames = buffer.frameLength();
    if (!widened_ || widened_->frameCapacity() < frames) {
        widened_ = AVAudioPCMBuffer::make(converter_->inputFormat(), frames);
        if (!widened_) return nullptr;
    }
    // The reused buffer may be larger than this input; without the new length, old samples past
    // the end would be converted too.
    widened_->setFrameLength(frames);
    // Covers both layouts: 480 stereo frames are 960 samples in one buffer when interleaved
    // (stride 2), or 480 in each of two buffers when not (stride 1).
    const std::size_t samplesPerBuffer = static_cast<std::size_t>(frames) * buffer.stride();
    auto& source = const_cast<AVAudioPCMBuffer&>(buffer);
    for (std::uint32_t b = 0; b < inputFormat_.bufferCount(); ++b) {
        const auto from = source.int16ChannelData(b).first(samplesPerBuffer);
        const auto to = widened_->floatChannelData(b);
        // -32768 becomes -1.0, 16384 becomes 0.5, and 32767 stays just below 1.0.
        std::transform(from.begin(), from.end(), to.begin(),
                       [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    }
    return widened_;
}

std::uint32_t CaptureConverter::outputCapacity(std::uint32_t frames) const
{
    // From 48 kHz to 16 kHz, three buffers of 1000 frames are due 333, 666 and 1000 samples in
    // total, so with each output filled they get 333, 333 and 334. When more has already been
    // given than is due, the result is 0 rather than a negative number forced into an unsigned
    // type.
    const double due = std::floor(static_cast<double>(framesIn_ + frames) * converter_->outputFormat().sampleRate() /
                                  inputFormat_.sampleRate());
    return due > static_cast<double>(framesOut_) ? static_cast<std::uint32_t>(due - static_cast<double>(framesOut_))
                                                 : 0;
}

} // namespace tarnwell
