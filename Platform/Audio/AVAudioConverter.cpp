/*
 * Converts audio in a pull loop: convert first drains the frames the resampler can already give
 * into the output, and asks the input block for more only while there is room left. take maps the
 * input's channels onto the output's before resampling, so resampler_ works with the output's
 * channel count throughout. take and drain both use scratch_ as working space, so its contents
 * hold only within one call of either. Input that the resampler still holds when convert returns
 * serves the next call.
 */
#include "Platform/Audio/AVAudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

// The resampler is given whole rates, so 44100.5 is refused while 44100 can pass; a NaN rate fails
// the comparison as well.
bool convertible(const AVAudioFormat& format)
{
    const double rate = format.sampleRate();
    return format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 && rate == std::floor(rate) &&
           rate <= PolyphaseResampler::maxRate;
}

// Sets the frame length too, so that frames converted before the error stay readable in the
// output.
AVAudioConverter::Result failure(AVAudioPCMBuffer& output, std::size_t written, std::string message)
{
    output.setFrameLength(static_cast<std::uint32_t>(written));
    return {.status = AVAudioConverterOutputStatus::error, .error = std::move(message)};
}

} // namespace

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& from, const AVAudioFormat& to)
{
    if (!convertible(from) || !convertible(to)) return nullptr;
    return std::make_unique<AVAudioConverter>(Token{}, from, to);
}

// Relies on the check in make: the rates are whole, so the casts drop no fraction.
AVAudioConverter::AVAudioConverter(Token, const AVAudioFormat& from, const AVAudioFormat& to)
    : inputFormat_(from),
      outputFormat_(to),
      resampler_(static_cast<std::uint32_t>(from.sampleRate()), static_cast<std::uint32_t>(to.sampleRate()),
                 to.channelCount())
{
}

AVAudioConverter::Result AVAudioConverter::convert(AVAudioPCMBuffer& output,
                                                   const AVAudioConverterInputBlock& inputBlock)
{
    if (output.format() != outputFormat_) {
        return failure(output, 0,
                       "output buffer format " + output.format().description() + " is not the converter's " +
                           outputFormat_.description());
    }
    const std::size_t capacity = output.frameCapacity();
    std::size_t written = 0;
    for (;;) {
        written = drain(output, written);
        output.setFrameLength(static_cast<std::uint32_t>(written));
        // Tested before the end of the stream: when the last frames exactly fill the buffer, this
        // call reports haveData and the next one endOfStream with no frames. A buffer without
        // capacity returns here before the block is asked.
        if (written == capacity) return {.status = AVAudioConverterOutputStatus::haveData};
        if (resampler_.inputEnded()) return {.status = AVAudioConverterOutputStatus::endOfStream};
        // The block takes a 32-bit count, so a larger need is capped and the loop asks again for
        // the rest.
        const auto wanted = std::min<std::uint64_t>(resampler_.inputFramesNeeded(capacity - written),
                                                    std::numeric_limits<std::uint32_t>::max());
        // A block that returns a buffer without touching the status counts as having data.
        auto status = AVAudioConverterInputStatus::haveData;
        const auto input = inputBlock(static_cast<std::uint32_t>(wanted), status);
        switch (status) {
        case AVAudioConverterInputStatus::haveData:
            if (!input) return failure(output, written, "the input block reported data but gave no buffer");
            if (input->format() != inputFormat_) {
                return failure(output, written,
                               "input buffer format " + input->format().description() + " is not the converter's " +
                                   inputFormat_.description());
            }
            // An empty buffer would be asked for again and again.
            if (input->frameLength() == 0) return {.status = AVAudioConverterOutputStatus::inputRanDry};
            take(*input);
            break;
        case AVAudioConverterInputStatus::noDataNow:
            return {.status = AVAudioConverterOutputStatus::inputRanDry};
        case AVAudioConverterInputStatus::endOfStream:
            // The loop goes on after this: the next pass drains what the resampler still holds,
            // and only then is the end reported.
            resampler_.endInput();
            break;
        default:
            return failure(output, written, "the input block gave an unknown status");
        }
    }
}

void AVAudioConverter::take(const AVAudioPCMBuffer& input)
{
    const std::size_t frames = input.frameLength();
    const std::uint32_t inputChannels = inputFormat_.channelCount();
    const std::uint32_t outputChannels = outputFormat_.channelCount();
    // Planar input can be passed on in place. Interleaved samples must first be separated, and
    // output channels beyond those of a multichannel input need silence to point at.
    const bool copies = inputFormat_.isInterleaved() || (inputChannels > 1 && outputChannels > inputChannels);
    // Filled with zeros and not merely resized, because those silent channels are pushed straight
    // from here.
    scratch_.assign(copies ? frames * outputChannels : 0, 0.0f);
    std::vector<std::span<const float>> channels;
    channels.reserve(outputChannels);
    for (std::uint32_t c = 0; c < outputChannels; ++c) {
        const std::uint32_t source = inputChannels == 1 ? 0 : c;
        const std::span<float> copy = std::span(scratch_).subspan(c * frames, frames);
        if (source >= inputChannels) {
            channels.emplace_back(copy); // silence
        } else if (!inputFormat_.isInterleaved()) {
            channels.push_back(input.floatChannelData(source).first(frames));
        } else {
            const auto samples = input.floatChannelData(0);
            // Picks one channel out of the interleaved frames: in stereo, frame 3 of channel 1 is
            // sample 3 * 2 + 1 = 7.
            for (std::size_t f = 0; f < frames; ++f) copy[f] = samples[f * inputChannels + source];
            channels.emplace_back(copy);
        }
    }
    resampler_.push(channels);
}

// Appends after the frames already written and returns the new total, which may fall short of the
// capacity when the resampler needs more input.
std::size_t AVAudioConverter::drain(AVAudioPCMBuffer& output, std::size_t written)
{
    const std::size_t room = output.frameCapacity() - written;
    const std::uint32_t channelCount = outputFormat_.channelCount();
    std::vector<std::span<float>> channels;
    channels.reserve(channelCount);
    if (!outputFormat_.isInterleaved()) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            channels.push_back(output.floatChannelData(c).subspan(written, room));
        }
        return written + resampler_.pull(channels);
    }
    // Sized before the spans are made, since growing the vector could move its storage and leave
    // them dangling.
    scratch_.resize(room * channelCount);
    for (std::uint32_t c = 0; c < channelCount; ++c) channels.push_back(std::span(scratch_).subspan(c * room, room));
    const std::size_t pulled = resampler_.pull(channels);
    const auto samples = output.floatChannelData(0);
    for (std::size_t f = 0; f < pulled; ++f) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            // The runs in scratch_ lie room frames apart, however few were pulled. In stereo with
            // 100 frames written, pulled frame 2 of channel 1 goes to sample (100 + 2) * 2 + 1 =
            // 205.
            samples[(written + f) * channelCount + c] = scratch_[c * room + f];
        }
    }
    return written + pulled;
}

} // namespace platform
