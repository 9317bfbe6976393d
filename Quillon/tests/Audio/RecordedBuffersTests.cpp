// What AudioProcessor keeps of each recorded buffer, and the waveform image of samples.
#include "Quillon/Core/Audio/AudioProcessor.hpp"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

// Alternating signs keep every sample's magnitude at the amplitude, so a buffer's average, peak
// and minimum energy all come out equal to it, as the checks on entries[1] below rely on.
std::vector<float> tone(std::size_t count, float amplitude)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = (i % 2 == 0 ? amplitude : -amplitude);
    return samples;
}

// The window of 20 checked here is the one later tests depend on without setting it: twenty
// buffers push a quiet one out of the reference, and a line is logged at every twentieth buffer.
TEST(RecordedBuffers, StartEmptyWithTheDefaultSettings)
{
    const AudioProcessor processor;
    EXPECT_TRUE(processor.audioSamples().empty());
    EXPECT_TRUE(processor.audioEnergy().empty());
    EXPECT_TRUE(processor.relativeEnergy().empty());
    EXPECT_EQ(processor.relativeEnergyWindow(), 20);
    EXPECT_EQ(processor.minBufferLength(), 1600);
    EXPECT_FALSE(processor.isInputSuppressed());
}

// The first buffer, at 0.01, becomes the reference for the other two. The callback is handed just
// the new buffer, not the growing recording, so it sees 1600, 1600 and 800 while the stored total
// reaches 4000.
TEST(RecordedBuffers, EachBufferAddsItsSamplesAnEnergyEntryAndACallback)
{
    AudioProcessor processor;
    std::vector<std::size_t> handed;
    processor.setAudioBufferCallback([&](const std::vector<float>& samples) { handed.push_back(samples.size()); });
    processor.processBuffer(tone(1600, 0.01f));
    processor.processBuffer(tone(1600, 0.5f));
    processor.processBuffer(tone(800, 0.01f));

    EXPECT_EQ(processor.audioSamples().size(), 4000u);
    // Index 1600 is the first sample of the second buffer, which shows that buffers are appended
    // in the order they arrive.
    EXPECT_EQ(processor.audioSamples()[1600], 0.5f);
    EXPECT_EQ(handed, (std::vector<std::size_t>{1600, 1600, 800}));
    const auto entries = processor.audioEnergy();
    ASSERT_EQ(entries.size(), 3u);
    // The first buffer has no reference: 0. A louder one rises above the quietest before it;
    // one as quiet as that is back at 0.
    EXPECT_EQ(entries[0].rel, 0.0f);
    // The expected value comes from the same static function with 0.01 as the reference, so exact
    // equality holds only if the processor chose the first buffer's level as the quietest.
    EXPECT_EQ(entries[1].rel, AudioProcessor::calculateRelativeEnergy(tone(1600, 0.5f), 0.01f));
    EXPECT_GT(entries[1].rel, 0.5f);
    EXPECT_EQ(entries[2].rel, 0.0f);
    EXPECT_FLOAT_EQ(entries[1].avg, 0.5f);
    EXPECT_FLOAT_EQ(entries[1].max, 0.5f);
    EXPECT_FLOAT_EQ(entries[1].min, 0.5f);
    EXPECT_EQ(processor.relativeEnergy(), (std::vector<float>{entries[0].rel, entries[1].rel, entries[2].rel}));
}

// Buffer 0 is quiet and buffers 1 to 20 are loud. Buffer 20 still has the quiet one among the
// twenty before it, so one more buffer is needed: number 21 looks back at 1 to 20, all at 0.1, and
// gets 0.
TEST(RecordedBuffers, TheReferenceIsTheQuietestOfTheLastTwentyBuffers)
{
    AudioProcessor processor;
    processor.processBuffer(tone(160, 0.001f)); // quiet, then pushed out by twenty louder ones
    for (int i = 0; i < 20; ++i) processor.processBuffer(tone(160, 0.1f));
    processor.processBuffer(tone(160, 0.1f));
    // Against 0.1, not against the quiet first buffer.
    EXPECT_EQ(processor.relativeEnergy().back(), 0.0f);
    // An entry keeps the relative energy computed when its buffer arrived. Buffer 1 was measured
    // against 0.001 and stays above 0 after that reference has left the window.
    EXPECT_GT(processor.relativeEnergy()[1], 0.0f);
}

TEST(RecordedBuffers, SuppressedInputIsKeptAsSilenceOfTheSameLength)
{
    AudioProcessor processor;
    processor.setInputSuppressed(true);
    auto samples = tone(1600, 0.3f);
    // Suppression overwrites the caller's vector in place and keeps its length, so the recording's
    // timeline does not shrink while input is suppressed. It runs before processBuffer, which then
    // stores zeros and a zero energy entry.
    processor.suppressInputIfNeeded(samples);
    EXPECT_EQ(samples, std::vector<float>(1600, 0.0f));
    processor.processBuffer(samples);
    EXPECT_EQ(processor.audioEnergy().front(), (AudioProcessor::EnergyEntry{0, 0, 0, 0}));

    processor.setInputSuppressed(false);
    auto loud = tone(4, 0.3f);
    processor.suppressInputIfNeeded(loud);
    EXPECT_EQ(loud, tone(4, 0.3f));
}

// Each sample holds its own index, exact in a float at this size, so the values left show which
// part survived: keeping 16000 of 40000 drops the first 24000, and the front reads 24000.
TEST(RecordedBuffers, PurgeKeepsTheNewestSamplesAndEveryEnergyEntry)
{
    AudioProcessor processor;
    std::vector<float> counting(40000);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<float>(i);
    processor.processBuffer(counting);
    // Asking to keep more than is recorded changes nothing.
    processor.purgeAudioSamples(50000);
    EXPECT_EQ(processor.audioSamples().size(), 40000u);
    processor.purgeAudioSamples(16000);
    const auto kept = processor.audioSamples();
    ASSERT_EQ(kept.size(), 16000u);
    EXPECT_EQ(processor.audioSampleCount(), 16000) << "the count follows the purge";
    EXPECT_EQ(kept.front(), 24000.0f);
    EXPECT_EQ(kept.back(), 39999.0f);
    EXPECT_EQ(processor.audioEnergy().size(), 1u);
    // A negative count is refused before anything is dropped, as the unchanged size afterwards
    // shows. Zero is valid and empties the recording.
    EXPECT_THROW(processor.purgeAudioSamples(-1), std::invalid_argument);
    EXPECT_EQ(processor.audioSamples().size(), 16000u);
    processor.purgeAudioSamples(0);
    EXPECT_TRUE(processor.audioSamples().empty());
}

// With the default window of 20, forty buffers give two lines: after 20 × 1600 = 32000 samples and
// after 40 × 1600 = 64000.
TEST(RecordedBuffers, LogsTheSizeEveryWindowOfBuffers)
{
    EngineLogCapture log;
    AudioProcessor processor;
    for (int i = 0; i < 40; ++i) processor.processBuffer(tone(1600, 0.0f));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Current audio size: 32000 samples, most recent buffer: 1600 samples, most recent energy: "
                        "(rel: 0.0, avg: 0.0, max: 0.0, min: 0.0)");
    EXPECT_TRUE(lines[1].starts_with("Current audio size: 64000 samples"));

    // A window of no buffers logs nothing rather than dividing by zero.
    processor.setRelativeEnergyWindow(0);
    processor.processBuffer(tone(1600, 0.0f));
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(WaveformImage, PixelsAreTheSamplesRawBytes)
{
    const AudioProcessor processor;
    const std::vector<float> samples{0.25f, -1.0f, 0.5f, 1.0f, 0.0f, 0.75f, 2.0f};
    // Fractional sizes are truncated, 3.9 × 2.2 to 3 × 2. Each pixel takes the four bytes of one
    // float, so a row is 12 bytes, the image is 24, and the seventh sample goes unused.
    const auto image = processor.createWaveformImage(samples, {.width = 3.9, .height = 2.2});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(image->bytesPerRow(), 12u);
    ASSERT_EQ(image->pixels().size(), 24u);
    EXPECT_EQ(std::memcmp(image->pixels().data(), samples.data(), 24), 0);

    // Each size breaks one precondition. 4 × 2 needs eight samples where seven exist, and 0.5
    // truncates to a width of 0. NaN and infinity have to be caught before truncation, because
    // converting them to an integer is undefined in C++.
    const struct {
        platform::CGSize size;
        const char* reason;
    } refused[] = {
        {{.width = 4, .height = 2}, "more pixels than samples"},
        {{.width = 0.5, .height = 2}, "less than one pixel wide"},
        {{.width = 3, .height = -2}, "negative height"},
        {{.width = NAN, .height = 1}, "not a number"},
        {{.width = INFINITY, .height = 1}, "infinite"},
    };
    for (const auto& c : refused) EXPECT_FALSE(processor.createWaveformImage(samples, c.size)) << c.reason;
}

} // namespace
} // namespace quillon::testing
