/*
 * Exercises the audio helpers on synthetic sample buffers: cutting a fixed window, measuring
 * energy, and deciding where there is voice. Expected values are worked out from the signals,
 * mostly constants whose average energy equals their level. The voice tests place loud values at
 * known positions and check which of them are noticed, which exposes the exact range that each
 * function inspects.
 */
#include "Quillon/Core/Audio/AudioProcessor.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

// Values rise strictly between 0 and 1, so no sample is 0: padding cannot be mistaken for audio,
// and a shifted copy shows up at once.
std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i + 1) / static_cast<float>(count + 1);
    return samples;
}

std::vector<float> constant(std::size_t count, float value)
{
    return std::vector<float>(count, value);
}

TEST(AudioProcessor, PadsOrTrimsToTheWindowFromTheStart)
{
    // The rows cover padding, trimming, a window inside the samples, a window running past their
    // end, and an exact fit. Starting at 60 of 100 with length 50 copies 40 samples and leaves 10
    // zeros.
    const struct {
        std::size_t samples;
        std::int64_t startAt;
        std::int64_t length;
    } cases[] = {{100, 0, 480000}, {500000, 0, 480000}, {100, 10, 50}, {100, 60, 50}, {480000, 0, 480000}};
    const AudioProcessor processor;
    for (const auto& c : cases) {
        const auto samples = ramp(c.samples);
        const auto window = processor.padOrTrim(samples, c.startAt, c.length);
        ASSERT_TRUE(window) << c.samples << " from " << c.startAt;
        EXPECT_EQ(window->shape(), std::vector<std::int64_t>{c.length});
        EXPECT_EQ(window->dataType(), platform::MLMultiArrayDataType::float32);
        const auto values = window->values<float>();
        const auto copied = std::min<std::int64_t>(c.length, static_cast<std::int64_t>(c.samples) - c.startAt);
        for (std::int64_t i = 0; i < c.length; ++i) {
            const float expected = i < copied ? samples[static_cast<std::size_t>(c.startAt + i)] : 0.0f;
            // ASSERT stops at the first mismatch; a wrong offset would otherwise report up to
            // 480000 failures.
            ASSERT_EQ(values[static_cast<std::size_t>(i)], expected)
                << c.samples << " from " << c.startAt << " at " << i;
        }
    }
}

TEST(AudioProcessor, StartOutsideTheSamplesGivesNothing)
{
    const auto samples = ramp(100);
    // A start equal to the sample count is already outside, so an empty buffer has no valid start,
    // not even 0.
    const struct {
        std::vector<float> samples;
        std::int64_t startAt;
    } cases[] = {{samples, 100}, {samples, -1}, {samples, 1000}, {{}, 0}};
    for (const auto& c : cases) {
        const EngineLogCapture log(bracken::Logging::LogLevel::error);
        EXPECT_FALSE(AudioProcessor::padOrTrimAudio(c.samples, c.startAt, 480000, true)) << c.startAt;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"startIndex is outside the buffer size"});
    }
    // A window of length 0 also gives nothing, although the start is valid.
    EXPECT_FALSE(AudioProcessor::padOrTrimAudio(samples, 0, 0));
}

TEST(AudioProcessor, EnergyMeasures)
{
    const std::vector<float> samples{-0.5f, 0.25f, -0.1f, 0.3f};
    const auto energy = AudioProcessor::calculateEnergy(samples);
    // The squares add up to 0.4125, and a quarter of that has a root of about 0.321.
    const float rms = std::sqrt((0.25f + 0.0625f + 0.01f + 0.09f) / 4);
    EXPECT_FLOAT_EQ(energy.avg, rms);
    // Maximum and minimum go by magnitude: they come from -0.5 and -0.1, not from the signed
    // extremes 0.3 and -0.5.
    EXPECT_FLOAT_EQ(energy.max, 0.5f);
    EXPECT_FLOAT_EQ(energy.min, 0.1f);
    EXPECT_FLOAT_EQ(AudioProcessor::calculateAverageEnergy(samples), rms);
    EXPECT_EQ(AudioProcessor::calculateEnergy({}), AudioProcessor::Energy{});
}

TEST(AudioProcessor, RelativeEnergyRunsFromTheReferenceToFullScale)
{
    std::vector<float> square(1600);
    // The sign flips every 8 samples while the magnitude stays 1, so the average energy is exactly
    // full scale.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    const float inf = std::numeric_limits<float>::infinity();
    // The result is the position in decibels between the reference, mapped to 0, and full scale,
    // mapped to 1, held at 0 from below. Without a reference the floor is 0.001, or -60 dB: a
    // level of 0.0316 is -30 dB and gives 0.5. Against 0.01, or -40 dB, a level of 0.1 is -20 dB
    // and gives 0.5 again. A reference of 0 is raised to -160 dB, so 0.0001 at -80 dB lands
    // halfway too.
    const struct {
        std::vector<float> samples;
        std::optional<float> reference;
        float expected;
    } cases[] = {
        {constant(1600, 0), std::nullopt, 0},
        {square, std::nullopt, 1},
        {constant(1600, 0.001f), std::nullopt, 0},
        {constant(1600, 0.0316227766f), std::nullopt, 0.5f},
        {constant(1600, 0.0001f), std::nullopt, 0}, // below the reference
        {constant(1600, 0.01f), 0.01f, 0},
        {constant(1600, 0.1f), 0.01f, 0.5f},
        {constant(1600, 0.0001f), 0.0f, 0.5f}, // the reference is at least 1e-8 (-160 dB)
        {constant(1600, 0.5f), inf, 0},        // no earlier buffer to compare with
        {{}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(c.samples, c.reference), c.expected, 1e-5)
            << (c.samples.empty() ? 0 : c.samples[0]) << " against " << c.reference.value_or(-1);
    }
}

TEST(AudioProcessor, VoiceActivityPerFrame)
{
    // Frames of 4 samples reaching 2 into the next: loud samples only at 9 and 10.
    std::vector<float> samples(16, 0.001f);
    samples[9] = samples[10] = 0.9f;
    // With the overlap, frame 1 covers samples 4 to 9 and catches the loud one at 9, and frame 2
    // covers 8 to 13.
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 4, 4, 2, 0.1f),
              (std::vector<bool>{false, true, true, false}));
    // Without the overlap, frame 1 ends at sample 7 and turns silent.
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 4, 4, 0, 0.1f),
              (std::vector<bool>{false, false, true, false}));
    // Frames past the end are empty and silent; a negative count gives none.
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 6, 4, 0, 0.0f),
              (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_TRUE(AudioProcessor::calculateVoiceActivityInChunks(samples, -1, 4, 0, 0.1f).empty());
}

TEST(AudioProcessor, VoiceDetectionLooksAtTheLatestEntriesButTheNewestTen)
{
    // Ten entries stand for one second. From the latest entries, the newest ten are dropped, but
    // at least the first ten are inspected if there are that many. Zero, negative and NaN
    // durations select no entries, so no position may trigger.
    const struct {
        std::size_t entries;
        float seconds;
        std::size_t firstInspected;
        std::size_t endInspected;
    } cases[] = {
        {50, 3.0f, 20, 40}, // the first 20 of the last 30
        {50, 0.5f, 45, 50}, // fewer than ten: all of the last 5
        {50, 1.5f, 35, 45}, // 15 entries: the first ten
        {50, 10.0f, 0, 40}, // more than there are: all but the newest ten
        {8, 3.0f, 0, 8},    {50, 0.0f, 0, 0}, {50, -1.0f, 0, 0}, {50, std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        // A single loud entry is moved through every position, so both edges of the inspected
        // range are checked exactly.
        for (std::size_t loud = 0; loud < c.entries; ++loud) {
            std::vector<float> energies(c.entries, 0.01f);
            energies[loud] = 0.5f;
            const bool inspected = loud >= c.firstInspected && loud < c.endInspected;
            EXPECT_EQ(AudioProcessor::isVoiceDetected(energies, c.seconds, 0.3f), inspected)
                << c.entries << " entries, " << c.seconds << " s, loud at " << loud;
        }
    }
    // Strictly above the threshold.
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(constant(10, 0.3f), 1.0f, 0.3f));
}

} // namespace
} // namespace quillon::testing
