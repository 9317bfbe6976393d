/*
 * Checks the energy-based voice detector and the helpers that turn its per-frame answers into
 * ranges. Audio is divided into frames, each judged voiced or not by comparing its energy with a
 * threshold; runs of voiced frames then become sample ranges, seek clips or timestamps in seconds,
 * and runs of unvoiced frames are searched for the longest silence. The synthetic cases fix the
 * exact borders, and a recorded sentence, when installed, checks that the defaults separate speech
 * from pauses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Platform/Audio/WavFile.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Audio/EnergyVAD.hpp"

namespace quillon {
namespace {

using Range = VoiceActivityDetector::IndexRange;

// 1600-sample frames, each at the given level.
std::vector<float> framesAt(const std::vector<float>& levels, std::size_t frameLength = 1600)
{
    std::vector<float> samples;
    // A constant level makes a frame's RMS equal to that level's magnitude, so each entry decides
    // directly whether its frame is voiced.
    for (const float level : levels) samples.insert(samples.end(), frameLength, level);
    return samples;
}

TEST(EnergyVAD, FramesCoverEverySampleAndTheThresholdIsStrict)
{
    // 0.5 squares, averages and roots exactly, so the frame's RMS equals the threshold.
    const EnergyVAD atHalf(16000, 1600, 0, 0.5f);
    EXPECT_EQ(atHalf.voiceActivity(framesAt({0.5f, 0.51f})), (std::vector<bool>{false, true}));

    // One sample beyond a full frame opens a second, shorter frame. The 1.0 lies in it alone, so
    // it would go unnoticed if the remainder were dropped.
    std::vector<float> oneExtra(1601, 0.0f);
    oneExtra.back() = 1.0f;
    const EnergyVAD vad;
    EXPECT_EQ(vad.voiceActivity(oneExtra), (std::vector<bool>{false, true}));
    EXPECT_TRUE(vad.voiceActivity({}).empty());

    // Overlap makes a frame read into the next one.
    const EnergyVAD overlapping(16000, 1600, 1600, 0.02f);
    // With an overlap of 1600 the first frame spans 3200 samples, half at 0 and half at 0.3. Its
    // RMS is 0.3 / √2, about 0.21, well over 0.02, so the silent stretch counts as voiced.
    EXPECT_EQ(overlapping.voiceActivity(framesAt({0.0f, 0.3f})), (std::vector<bool>{true, true}));
}

TEST(EnergyVAD, DefaultsAndSecondsAreTruncatedToSamples)
{
    const EnergyVAD vad;
    EXPECT_EQ(vad.sampleRate(), 16000);
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_EQ(vad.frameOverlapSamples(), 0);
    EXPECT_FLOAT_EQ(vad.energyThreshold(), 0.02f);

    // 44100 × 0.025 = 1102.5, which becomes 1102.
    const EnergyVAD fromSeconds = EnergyVAD::withFrameSeconds(44100, 0.1f, 0.025f, 0.1f);
    EXPECT_EQ(fromSeconds.frameLengthSamples(), 4410);
    EXPECT_EQ(fromSeconds.frameOverlapSamples(), 1102);
    // 16000 × 0.00001 = 0.16 truncates to a frame of no samples, which is refused, as is a sample
    // rate of 0.
    EXPECT_THROW(EnergyVAD::withFrameSeconds(16000, 0.00001f, 0, 0.02f), std::invalid_argument);
    EXPECT_THROW(EnergyVAD(0, 1600, 0, 0.02f), std::invalid_argument);
}

// Cutting to 5000 samples leaves the fourth frame with only 200. The two leading voiced frames
// merge into 0 to 3200, and the last range ends at 5000 instead of the full frame's 6400.
TEST(VoiceActivityDetector, ActiveChunksFollowVoicedRunsAndEndAtTheAudio)
{
    const EnergyVAD vad;
    std::vector<float> samples = framesAt({0.5f, 0.5f, 0.0f, 0.5f});
    samples.resize(5000);
    EXPECT_EQ(vad.calculateActiveChunks(samples), (std::vector<Range>{{0, 3200}, {4800, 5000}}));
    EXPECT_EQ(vad.calculateNonSilentSeekClips(samples),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3200}, {4800, 5000}}));
    // Starts and ends are flattened into one list of seconds: 3200 / 16000 = 0.2 and 5000 / 16000
    // = 0.3125.
    EXPECT_EQ(vad.voiceActivityClipTimestamps(samples), (std::vector<float>{0.0f, 0.2f, 0.3f, 0.3125f}));
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(3), 4800);
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(3), 0.3f);
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(samples), vad.calculateActiveChunks(samples));
}

TEST(VoiceActivityDetector, LongestSilenceIsTheFirstOfTheLongestRuns)
{
    const EnergyVAD vad;
    struct Case {
        std::vector<bool> activity;
        std::optional<Range> expected;
    };
    // Ranges are in frames with an exclusive end. The first case has two runs of two and keeps the
    // earlier; the second needs a run that is still open at the end to be counted. Without any
    // silent frame there is no range.
    const std::vector<Case> cases = {
        {{true, false, false, true, false, false}, Range{1, 3}},
        {{false, true, false, false, false}, Range{2, 5}},
        {{false, false, false}, Range{0, 3}},
        {{true, true}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vad.findLongestSilence(c.activity), c.expected);
}

TEST(VoiceActivityDetector, RecordedSpeechHasVoicedRangesBetweenPauses)
{
    const std::filesystem::path clip =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
    if (!std::filesystem::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const auto audio = platform::WavFile::read(clip);
    // The default detector assumes 16 kHz; at another rate its 1600-sample frames would no longer
    // last 0.1 s.
    ASSERT_EQ(audio.sampleRate, 16000u);
    const EnergyVAD vad;
    const auto ranges = vad.calculateActiveChunks(audio.samples);
    ASSERT_GE(ranges.size(), 2u) << "a read sentence has pauses";
    std::int64_t voiced = 0;
    for (const Range& range : ranges) {
        EXPECT_LT(range.startIndex, range.endIndex);
        EXPECT_LE(range.endIndex, static_cast<std::int64_t>(audio.samples.size()));
        voiced += range.endIndex - range.startIndex;
    }
    // Loose bounds, since the exact share depends on the recording: a detector that finds almost
    // nothing fails the first, one that calls everything voiced fails the second.
    EXPECT_GT(voiced, static_cast<std::int64_t>(audio.samples.size()) / 3);
    EXPECT_LT(voiced, static_cast<std::int64_t>(audio.samples.size()));
}

} // namespace
} // namespace quillon
