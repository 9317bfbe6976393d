/*
 * Checks sample rate and channel conversion against values worked out from the input. Samples pass
 * from a vector through monoBuffer into a PCM buffer, which a block made by once hands to the
 * converter; convertAll wraps that path for one complete signal, and fitTone and rms measure the
 * result. The tone tests run at several vector levels, while the others cover streaming, lengths,
 * channel mapping, bad input and refused formats. A converter keeps state between convert calls,
 * so tests that reuse one depend on the order of those calls.
 */
#include "Platform/Audio/AVAudioConverter.hpp"
#include "TestSupport/EveryVectorLevel.hpp"
#include "TestSupport/WavTestFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace platform {
namespace {

using testing::sineFrames;

std::shared_ptr<AVAudioPCMBuffer> monoBuffer(const std::vector<float>& samples, double rate)
{
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, 1), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0).begin());
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// Hands the buffer over once, then answers `after`.
AVAudioConverterInputBlock once(std::shared_ptr<const AVAudioPCMBuffer> buffer,
                                AVAudioConverterInputStatus after = AVAudioConverterInputStatus::endOfStream)
{
    // The closure is mutable because given is its own state: the first call returns the buffer
    // with haveData, later calls return null with after. noDataNow leaves the stream open for
    // another convert call, while endOfStream lets the converter finish the signal.
    return [buffer, after, given = false](std::uint32_t, AVAudioConverterInputStatus& status) mutable {
        status = given ? after : AVAudioConverterInputStatus::haveData;
        const bool first = !given;
        given = true;
        return first ? buffer : nullptr;
    };
}

// The whole mono signal through a fresh converter, with the output sized for all of it.
std::vector<float> convertAll(const std::vector<float>& samples, double from, double to)
{
    auto converter = AVAudioConverter::make(*AVAudioFormat::standard(from, 1), *AVAudioFormat::standard(to, 1));
    const auto frames = static_cast<std::uint32_t>(std::ceil(samples.size() * to / from));
    // The 10 spare frames let the converter reach the end of the stream in one call, and a result
    // that is too long then fails the length check instead of being cut off at the capacity.
    auto output = AVAudioPCMBuffer::make(converter->outputFormat(), frames + 10);
    const auto result = converter->convert(*output, once(monoBuffer(samples, from)));
    EXPECT_EQ(result.status, AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), frames);
    const auto data = output->floatChannelData(0).first(output->frameLength());
    return {data.begin(), data.end()};
}

// Amplitude of the component at `frequency`, and RMS of what is left, over the middle of the
// signal (away from the edges, which read silence beyond them).
struct ToneFit {
    double amplitude = 0;
    double residual = 0;
};

// Correlates the signal with a sine and a cosine, which finds the amplitude whatever the phase.
// The fit is exact when the window holds whole cycles: of 16000 samples at 16 kHz it uses 4000 to
// 11999, half a second, or 220 cycles of 440 Hz.
ToneFit fitTone(const std::vector<float>& samples, double rate, double frequency)
{
    const std::size_t first = samples.size() / 4;
    const std::size_t last = samples.size() * 3 / 4;
    double sinSum = 0;
    double cosSum = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        sinSum += samples[i] * std::sin(phase);
        cosSum += samples[i] * std::cos(phase);
    }
    const double n = static_cast<double>(last - first);
    // A squared sine averages one half, so the sums are doubled before dividing. For 0.5 * sin the
    // sine sum is about 0.25 * n, which gives a = 0.5 and b = 0.
    const double a = 2 * sinSum / n;
    const double b = 2 * cosSum / n;
    double residual = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        const double error = samples[i] - (a * std::sin(phase) + b * std::cos(phase));
        residual += error * error;
    }
    return {.amplitude = std::hypot(a, b), .residual = std::sqrt(residual / n)};
}

double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (std::size_t i = samples.size() / 4; i < samples.size() * 3 / 4; ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() / 2));
}

// The filter's dot products at each level the resampler has a path for.
class AVAudioConverterAtEveryLevel : public testing::EveryVectorLevel {};

// One second of each tone goes in, so 16000 frames come out. The tones stay below half of both
// rates; the tightest is 3500 Hz from an 8000 Hz source, whose limit is 4000 Hz. The amplitude may
// be off by 0.0005, and what the fitted tone does not explain must stay under 0.00005 RMS, so a
// shifted frequency fails.
TEST_P(AVAudioConverterAtEveryLevel, ToneInThePassBandKeepsFrequencyAndAmplitude)
{
    for (const double rate : {44100.0, 48000.0, 22222.0, 8000.0}) {
        for (const double frequency : {440.0, 1000.0, 3500.0}) {
            const auto input = sineFrames(static_cast<std::size_t>(rate), 1, rate, frequency, 0.5f);
            const auto output = convertAll(input, rate, 16000);
            const ToneFit fit = fitTone(output, 16000, frequency);
            EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.001) << rate << " Hz, tone " << frequency;
            EXPECT_LT(fit.residual, 0.5 * 1e-4) << rate << " Hz, tone " << frequency;
        }
    }
}

TEST_P(AVAudioConverterAtEveryLevel, TonesAboveTheNewNyquistFrequencyAreRemoved)
{
    for (const double rate : {44100.0, 48000.0}) {
        for (const double frequency : {8200.0, 9000.0, 12000.0, 15000.0, 20000.0}) {
            const auto input = sineFrames(static_cast<std::size_t>(rate), 1, rate, frequency, 0.5f);
            // A sine of amplitude 0.5 has an RMS of about 0.354, the 0 dB reference. Below -60 dB
            // the output RMS is under a thousandth of that. Unfiltered, the 8200 Hz tone would
            // fold back to 7800 Hz at nearly full level.
            const double attenuation = 20 * std::log10(rms(convertAll(input, rate, 16000)) / (0.5 / std::sqrt(2.0)));
            EXPECT_LT(attenuation, -60) << rate << " Hz, tone " << frequency;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, AVAudioConverterAtEveryLevel,
                         ::testing::ValuesIn(AVAudioConverterAtEveryLevel::avx2Levels),
                         AVAudioConverterAtEveryLevel::name);

// The pieces must give exactly the floats of the single conversion, so filter history and the
// fractional output position have to carry over between convert calls. A frame lost or repeated at
// a piece boundary breaks the equality.
TEST(AVAudioConverter, StreamingInPiecesEqualsOneConversion)
{
    const auto input = sineFrames(44100, 1, 44100, 1234, 0.7f);
    const auto whole = convertAll(input, 44100, 16000);

    auto converter = AVAudioConverter::make(*AVAudioFormat::standard(44100, 1), *AVAudioFormat::standard(16000, 1));
    std::mt19937 random(7);
    std::vector<float> streamed;
    std::size_t offset = 0;
    std::uint64_t handedOver = 0;
    while (offset < input.size()) {
        const std::size_t count =
            std::min<std::size_t>(std::uniform_int_distribution<>(1, 3000)(random), input.size() - offset);
        const auto piece = monoBuffer({input.begin() + offset, input.begin() + offset + count}, 44100);
        offset += count;
        handedOver += count;
        const bool last = offset == input.size();
        // Output sized as a caller sizes it from the piece alone: the state carries the rest.
        auto output = AVAudioPCMBuffer::make(converter->outputFormat(),
                                             static_cast<std::uint32_t>(count * 16000 / 44100 + (last ? 200 : 1)));
        // A piece of 3000 frames gets room for 3000 * 16000 / 44100 = 1088 frames plus one.
        // noDataNow keeps the stream open between pieces; the last piece ends it, and its 200
        // extra frames make room for output still held back by the filter.
        const auto result = converter->convert(*output, once(piece, last ? AVAudioConverterInputStatus::endOfStream
                                                                         : AVAudioConverterInputStatus::noDataNow));
        EXPECT_NE(result.status, AVAudioConverterOutputStatus::error);
        const auto data = output->floatChannelData(0).first(output->frameLength());
        streamed.insert(streamed.end(), data.begin(), data.end());
        // result is not updated in here, so the loop ends when an output comes back partly filled
        // or a call reports an error.
        while (last && result.status == AVAudioConverterOutputStatus::haveData &&
               converter->convert(*output, once(nullptr, AVAudioConverterInputStatus::endOfStream)).status !=
                   AVAudioConverterOutputStatus::error) {
            const auto rest = output->floatChannelData(0).first(output->frameLength());
            streamed.insert(streamed.end(), rest.begin(), rest.end());
            if (output->frameLength() < output->frameCapacity()) break;
        }
    }
    EXPECT_EQ(handedOver, input.size());
    EXPECT_EQ(streamed, whole);
}

TEST(AVAudioConverter, OutputLengthFollowsTheRateRatio)
{
    // 10 s at 44.1 kHz is 160000 frames at 16 kHz; a partial last frame still counts.
    EXPECT_EQ(convertAll(std::vector<float>(441000, 0.1f), 44100, 16000).size(), 160000u);
    EXPECT_EQ(convertAll(std::vector<float>(4, 0.1f), 48000, 16000).size(), 2u);
    EXPECT_EQ(convertAll(std::vector<float>(1, 0.1f), 8000, 16000).size(), 2u);
    // A constant level passes unchanged away from the edges.
    const auto level = convertAll(std::vector<float>(48000, 0.25f), 48000, 16000);
    // Index 8000 is the middle of the 16000 output frames. A filter whose gain at zero frequency
    // was not 1 would scale the level here.
    EXPECT_NEAR(level[8000], 0.25f, 1e-6f);
}

TEST(AVAudioConverter, SameRateCopiesAndMapsChannels)
{
    const auto stereoFormat = *AVAudioFormat::standard(16000, 2);
    const auto stereo = AVAudioPCMBuffer::make(stereoFormat, 3);
    const std::vector<float> left = {0.1f, 0.2f, 0.3f};
    const std::vector<float> right = {-0.1f, -0.2f, -0.3f};
    std::copy(left.begin(), left.end(), stereo->floatChannelData(0).begin());
    std::copy(right.begin(), right.end(), stereo->floatChannelData(1).begin());
    stereo->setFrameLength(3);

    // Left and right are opposites, so averaging them would give silence; the expected result is
    // the left channel alone.
    auto down = AVAudioConverter::make(stereoFormat, *AVAudioFormat::standard(16000, 1));
    const auto mono = AVAudioPCMBuffer::make(down->outputFormat(), 3);
    EXPECT_EQ(down->convert(*mono, once(stereo, AVAudioConverterInputStatus::noDataNow)).status,
              AVAudioConverterOutputStatus::haveData);
    EXPECT_EQ(std::vector<float>(mono->floatChannelData(0).begin(), mono->floatChannelData(0).end()), left);

    const auto interleavedFormat = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, true);
    auto up = AVAudioConverter::make(mono->format(), interleavedFormat);
    const auto both = AVAudioPCMBuffer::make(interleavedFormat, 3);
    // The output is full after three frames, so the call reports haveData even though the block
    // would answer endOfStream next.
    EXPECT_EQ(up->convert(*both, once(mono)).status, AVAudioConverterOutputStatus::haveData);
    const std::vector<float> expected = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f};
    // An interleaved buffer exposes the samples of both channels through channel 0, so three
    // stereo frames appear as six floats, the mono value twice in each frame.
    EXPECT_EQ(std::vector<float>(both->floatChannelData(0).begin(), both->floatChannelData(0).end()), expected);
}

TEST(AVAudioConverter, MisbehavingInputEndsTheConversion)
{
    auto converter = AVAudioConverter::make(*AVAudioFormat::standard(48000, 1), *AVAudioFormat::standard(16000, 1));
    const auto output = AVAudioPCMBuffer::make(converter->outputFormat(), 100);

    const auto wrongRate = monoBuffer(std::vector<float>(10, 0.f), 44100);
    const auto mismatch = converter->convert(*output, once(wrongRate));
    EXPECT_EQ(mismatch.status, AVAudioConverterOutputStatus::error);
    EXPECT_TRUE(mismatch.error.has_value());

    const auto nothing = converter->convert(
        *output, [](std::uint32_t, AVAudioConverterInputStatus& status) -> std::shared_ptr<const AVAudioPCMBuffer> {
            status = AVAudioConverterInputStatus::haveData;
            return nullptr;
        });
    EXPECT_EQ(nothing.status, AVAudioConverterOutputStatus::error);

    // An empty buffer offered again and again must not spin.
    const auto empty = monoBuffer({}, 48000);
    // The block claims data on each call but delivers zero frames, so the converter has to give up
    // by itself. That has its own status, distinct from the error for a null buffer.
    const auto dry = converter->convert(*output, [&](std::uint32_t, AVAudioConverterInputStatus& status) {
        status = AVAudioConverterInputStatus::haveData;
        return empty;
    });
    EXPECT_EQ(dry.status, AVAudioConverterOutputStatus::inputRanDry);
    EXPECT_EQ(output->frameLength(), 0u);

    const auto wrongOutput = AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 2), 10);
    EXPECT_EQ(converter->convert(*wrongOutput, once(empty)).status, AVAudioConverterOutputStatus::error);
}

// 20 frames at 32000 Hz give 10 at 16000 Hz, and the capacity of 100 lets one call reach the end.
// The second call is offered input again yet must write nothing; after reset the same converter
// produces all 10 again.
TEST(AVAudioConverter, EndedStreamStaysEndedUntilReset)
{
    auto converter = AVAudioConverter::make(*AVAudioFormat::standard(32000, 1), *AVAudioFormat::standard(16000, 1));
    const auto output = AVAudioPCMBuffer::make(converter->outputFormat(), 100);
    const auto input = monoBuffer(std::vector<float>(20, 0.5f), 32000);
    EXPECT_EQ(converter->convert(*output, once(input)).status, AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 10u);
    EXPECT_EQ(converter->convert(*output, once(input)).status, AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 0u);
    converter->reset();
    EXPECT_EQ(converter->convert(*output, once(input)).status, AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 10u);
}

// make answers null for a fractional rate, for 16-bit integer samples and for a rate of 2 MHz.
// 11025 Hz passes although its ratio to 16000 reduces no further than 441:640.
TEST(AVAudioConverter, OnlyIntegerFloatRatesConvert)
{
    const auto mono16k = *AVAudioFormat::standard(16000, 1);
    EXPECT_EQ(AVAudioConverter::make(*AVAudioFormat::standard(44100.5, 1), mono16k), nullptr);
    EXPECT_EQ(
        AVAudioConverter::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false), mono16k),
        nullptr);
    EXPECT_EQ(AVAudioConverter::make(*AVAudioFormat::standard(2'000'000, 1), mono16k), nullptr);
    EXPECT_NE(AVAudioConverter::make(*AVAudioFormat::standard(11025, 1), mono16k), nullptr);
}

TEST(AVAudioFormatAndBuffer, RejectImpossibleShapes)
{
    EXPECT_FALSE(AVAudioFormat::standard(16000, 0));
    EXPECT_FALSE(AVAudioFormat::standard(0, 1));
    // NaN compares false with every number, so a check for rate <= 0 would not catch it.
    EXPECT_FALSE(AVAudioFormat::standard(NAN, 1));
    EXPECT_EQ(AVAudioFormat::standard(44100, 2)->description(), "2 ch, 44100 Hz, Float32, deinterleaved");

    const auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 2), 4);
    EXPECT_THROW(buffer->setFrameLength(5), std::invalid_argument);
    EXPECT_THROW(buffer->floatChannelData(2), std::out_of_range);
    // 4294967295 frames of two 4-byte channels come to about 34 GB, a byte count that does not fit
    // in 32 bits. make answers null here instead of throwing.
    EXPECT_EQ(AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 2), 0xFFFFFFFF), nullptr);

    const auto integers =
        AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false), 4);
    EXPECT_FALSE(integers->hasFloatChannelData());
    EXPECT_THROW(integers->floatChannelData(0), std::logic_error);
}

} // namespace
} // namespace platform
