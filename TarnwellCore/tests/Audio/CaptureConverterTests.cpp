/*
 * Checks that converting captured audio buffer by buffer gives the same samples as converting the
 * whole signal at once. A sine is cut into equal pieces, and each is passed through one
 * CaptureConverter that has to live for the whole stream, because the resampler carries state from
 * piece to piece. The reference comes from the platform converter, fed a single time. A second
 * test covers the two refusals: no converter for an input format it cannot take, and no samples
 * for a buffer whose format is not the one the converter was made for.
 */
#include "TarnwellCore/Audio/CaptureConverter.hpp"

#include "Platform/Audio/AVAudioConverter.hpp"
#include "RecorderFixture.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarnwell::test {
namespace {

using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

// Fills channel 0 of a new buffer, as floats where the format has them and as 16-bit integers
// otherwise. The 16-bit path needs samples below 1.0, since 1.0 would scale to 32768, one more
// than the type holds; sine() peaks at 0.25, which becomes 8192.
std::shared_ptr<AVAudioPCMBuffer> bufferOf(const AVAudioFormat& format, std::span<const float> samples)
{
    auto buffer = AVAudioPCMBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (buffer->hasFloatChannelData()) {
            buffer->floatChannelData(0)[i] = samples[i];
        } else {
            buffer->int16ChannelData(0)[i] = static_cast<std::int16_t>(std::lround(samples[i] * 32768.0f));
        }
    }
    return buffer;
}

// The whole signal converted in one go: what buffer-by-buffer conversion must reproduce.
std::vector<float> convertAtOnce(const AVAudioFormat& from, const std::vector<float>& signal)
{
    const auto target = *AudioRecorder::whisperTargetFormat();
    // The reference starts from float input whatever the case's format is, because 16-bit input is
    // expected to be widened to float before it is resampled.
    auto converter = platform::AVAudioConverter::make(*AVAudioFormat::standard(from.sampleRate(), 1), target);
    const auto input = bufferOf(*AVAudioFormat::standard(from.sampleRate(), 1), signal);
    // The extra frame covers the fraction lost in the cast. At 44.1 kHz, 120 buffers of 4096
    // frames are 491520 frames, which scale to 178329.25 at 16 kHz and give a capacity of 178330.
    const auto capacity = static_cast<std::uint32_t>(signal.size() * target.sampleRate() / from.sampleRate()) + 1;
    auto output = AVAudioPCMBuffer::make(target, capacity);
    bool given = false;
    // The converter may ask for input more than once. The first call hands over the whole signal,
    // and later ones answer noDataNow instead of ending the stream, so the frames held back as
    // look-ahead stay out, as they do in the streamed run.
    converter->convert(*output, [&](std::uint32_t, platform::AVAudioConverterInputStatus& status) {
        status =
            given ? platform::AVAudioConverterInputStatus::noDataNow : platform::AVAudioConverterInputStatus::haveData;
        given = true;
        return std::shared_ptr<const AVAudioPCMBuffer>(input);
    });
    const auto channel = output->floatChannelData(0).first(output->frameLength());
    return {channel.begin(), channel.end()};
}

struct StreamCase {
    const char* reason;
    AVAudioFormat format;
    std::size_t framesPerBuffer;
    std::size_t buffers;
};

// Buffer by buffer, every input frame is taken once: the stream equals the one-shot conversion
// sample for sample, and the output keeps pace with the input instead of falling behind by the
// fraction each buffer's truncated size drops.
TEST(CaptureConverter, ConvertsEachInputFrameExactlyOnce)
{
    // At 48 kHz a buffer of 4096 frames is worth 1365.33 output samples, so cutting off the
    // fraction each time would lose 100 samples over 300 buffers. The 7-frame buffers, worth 2.33
    // samples, put the same rule under more strain.
    const StreamCase cases[] = {
        {"48 kHz drops a third of a sample per tap buffer", monoFloat(48000), 4096, 300},
        {"44.1 kHz has no whole ratio", monoFloat(44100), 4096, 120},
        {"16 kHz is copied", monoFloat(16000), 4096, 20},
        {"8 kHz is upsampled", monoFloat(8000), 4096, 20},
        {"odd small buffers", monoFloat(48000), 7, 2000},
        {"16-bit input is widened first",
         *AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt16, 48000, 1, false), 4096, 30},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto target = *AudioRecorder::whisperTargetFormat();
        auto converter = CaptureConverter::make(c.format, target);
        ASSERT_NE(converter, nullptr);
        std::vector<float> signal = sine(c.framesPerBuffer * c.buffers, c.format.sampleRate());
        if (c.format.commonFormat() == platform::AVAudioCommonFormat::pcmFormatInt16) {
            // Rounds the signal to the steps that bufferOf writes, so that the rounding to 16 bits
            // does not show up as a difference between the two conversions.
            for (float& s : signal) s = static_cast<float>(std::lround(s * 32768.0f)) / 32768.0f;
        }
        std::vector<float> streamed;
        for (std::size_t b = 0; b < c.buffers; ++b) {
            const auto piece = std::span(signal).subspan(b * c.framesPerBuffer, c.framesPerBuffer);
            const auto samples = converter->convert(*bufferOf(c.format, piece));
            ASSERT_TRUE(samples.has_value());
            streamed.insert(streamed.end(), samples->begin(), samples->end());
        }
        const std::vector<float> whole = convertAtOnce(c.format, signal);
        // Everything the input allows so far has come out: only the resampler's look-ahead waits.
        ASSERT_EQ(streamed.size(), whole.size());
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            ASSERT_NEAR(streamed[i], whole[i], 1e-6f) << "sample " << i;
        }
    }
}

TEST(CaptureConverter, DropsBuffersOfAnotherFormatAndRefusesUnconvertibleInput)
{
    const auto target = *AudioRecorder::whisperTargetFormat();
    auto converter = CaptureConverter::make(monoFloat(48000), target);
    const std::vector<float> samples(480, 0.1f);
    // Samples at 44.1 kHz read as 48 kHz would come out at the wrong pitch and length, so the
    // buffer yields no value at all.
    EXPECT_FALSE(converter->convert(*bufferOf(monoFloat(44100), samples)).has_value());
    EXPECT_EQ(CaptureConverter::make(
                  *AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt32, 48000, 1, false), target),
              nullptr);
}

} // namespace
} // namespace tarnwell::test
