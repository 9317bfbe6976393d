/*
 * Checks how audio gets from WAV files and in-memory buffers to 16 kHz mono float samples. The
 * fixture tests write small WAV files into a temporary folder, load them through AudioProcessor
 * and compare lengths, samples, log lines or errors. The plain tests build buffers with bufferOf,
 * call the folding, resampling, appending and array steps directly, and read the results back with
 * samplesOf. Exact equality is used where samples should pass through unchanged, so those inputs
 * are float32 files or float buffers; lossy paths are checked by length or near equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Audio/WavFile.hpp"
#include "TestSupport/WavTestFiles.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Audio/PCMBufferAppending.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {
namespace {

using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;
using platform::WavSampleFormat;
using platform::testing::TemporaryFolder;
using platform::testing::sineFrames;
using platform::testing::wavBytes;
using platform::testing::writeFile;
using SumChannels = AudioInputConfig::SumChannels;
using SpecificChannel = AudioInputConfig::SpecificChannel;

// The first channel's size sets the capacity, so there must be at least one channel and no other
// may be longer than the first.
AudioProcessor::Buffer bufferOf(const std::vector<std::vector<float>>& channels, double rate)
{
    const auto frames = static_cast<std::uint32_t>(channels.front().size());
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, static_cast<std::uint32_t>(channels.size())),
                                         frames);
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
        std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(c).begin());
    }
    // Copying samples does not move the frame length. Without this line the buffer would still
    // count as empty, and samplesOf would return nothing.
    buffer->setFrameLength(frames);
    return buffer;
}

// Cuts the channel to the frame length, so capacity that was never filled does not enter a
// comparison.
std::vector<float> samplesOf(const AVAudioPCMBuffer& buffer, std::uint32_t channel = 0)
{
    const auto data = buffer.floatChannelData(channel).first(buffer.frameLength());
    return {data.begin(), data.end()};
}

// Matches a whole line, so numbers inside an expected message must be formatted exactly as the
// engine prints them.
bool logged(const testing::EngineLogCapture& log, const std::string& line)
{
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder and the same
// file name can be used in several of them.
class AudioFiles : public ::testing::Test {
protected:
    // The samples are interleaved, so the vector holds frames times channels values. The default
    // pcm16 rounds them; tests that compare samples exactly ask for float32.
    std::string write(const std::string& name, const std::vector<float>& interleaved, std::uint32_t rate,
                      std::uint16_t channels, WavSampleFormat format = WavSampleFormat::pcm16)
    {
        return writeFile(folder_.path() / name, wavBytes(interleaved, rate, channels, format)).string();
    }
    TemporaryFolder folder_;
};

TEST_F(AudioFiles, SixteenKilohertzMonoIsReadDirectlyWhateverTheChannelMode)
{
    const auto samples = sineFrames(4000, 1, 16000, 500, 0.5f);
    const auto path = write("mono.wav", samples, 16000, 1, WavSampleFormat::float32);
    testing::EngineLogCapture log;
    // Channel 3 does not exist in a mono file, yet the samples must come back untouched because
    // the mode has nothing to choose from.
    const auto buffer = AudioProcessor::loadAudio(path, SpecificChannel{3});
    EXPECT_EQ(samplesOf(*buffer), samples);
    EXPECT_TRUE(logged(log, "Audio source details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: 4000, "
                            "Duration: 0.25s"));
    // Times turn into frames at 16 kHz: 0.1 s is frame 1600 and 0.2 s is frame 3200, with the end
    // frame left out.
    EXPECT_EQ(samplesOf(*AudioProcessor::loadAudio(path, SumChannels{}, 0.1, 0.2)),
              std::vector<float>(samples.begin() + 1600, samples.begin() + 3200));
}

TEST_F(AudioFiles, StereoFilesAreFoldedAndResampledToTheExpectedLength)
{
    const auto stereo = sineFrames(441000, 2, 44100, 220, 0.4f);
    const auto path = write("stereo.wav", stereo, 44100, 2);
    // 441000 frames at 44100 Hz last 10 s, which is 160000 frames at 16 kHz.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path, SumChannels{}).size(), 160000u);
    // From 1.0 s to 2.5 s is 1.5 s, or 24000 frames.
    EXPECT_EQ(AudioProcessor::loadAudio(path, SumChannels{}, 1.0, 2.5)->frameLength(), 24000u);
    // An end past the file is cut to its length: 9 s to 60 s leaves the last second of ten, 16000
    // frames.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path, SumChannels{}, 9.0, 60.0).size(), 16000u);
    // Small reads give the same length: each piece converts separately.
    EXPECT_EQ(AudioProcessor::loadAudio(path, SumChannels{}, std::nullopt, std::nullopt, 44100)->frameLength(),
              160000u);

    // Same rate, two channels: through the conversion path, which copies the folded samples.
    const auto sameRate = sineFrames(8000, 2, 16000, 300, 0.5f);
    const auto folded = AudioProcessor::loadAudio(write("same.wav", sameRate, 16000, 2, WavSampleFormat::float32),
                                                  SpecificChannel{1});
    std::vector<float> right;
    // Frames are interleaved left then right, so the right sample of frame f is at 2f + 1.
    for (std::size_t f = 0; f < 8000; ++f) right.push_back(sameRate[f * 2 + 1]);
    EXPECT_EQ(samplesOf(*folded), right);
}

TEST_F(AudioFiles, LongFilesLoadInPiecesWithoutGapsOrRepeats)
{
    // 605 s at 16 kHz stereo: two pieces, the second starting at 600 s.
    std::vector<float> stereo(605 * 16000 * 2);
    // Fills the left channel with a ramp that restarts every 20000 frames and leaves the right one
    // at zero. Neighbouring frames always differ, so a shift by a single frame shows up.
    for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
        stereo[2 * f] = static_cast<float>(f % 20000) / 40000.0f;
    }
    const auto path = write("long.wav", stereo, 16000, 2, WavSampleFormat::float32);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(path, SpecificChannel{0});
    ASSERT_EQ(samples.size(), 605u * 16000);
    // The first and last frames, and the two on either side of the seam at 600 s × 16000 =
    // 9600000. The ramp restarts right there: frame 9599999 holds 19999/40000 and frame 9600000
    // holds 0.
    for (const std::size_t f : {std::size_t{0}, std::size_t{9599999}, std::size_t{9600000}, std::size_t{9679999}}) {
        EXPECT_EQ(samples[f], static_cast<float>(f % 20000) / 40000.0f) << "frame " << f;
    }
}

TEST_F(AudioFiles, BadFilesAndRangesAreErrors)
{
    const auto path = write("short.wav", std::vector<float>(16000, 0.1f), 16000, 1);
    // Caught by hand because the error's value is compared, including the path in its message;
    // EXPECT_THROW would check the type alone.
    try {
        AudioProcessor::loadAudio((folder_.path() / "absent.wav").string(), SumChannels{});
        ADD_FAILURE() << "loaded a missing file";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " +
                                                       (folder_.path() / "absent.wav").string()));
    }
    // The file lasts one second. These four ranges end before they start, start past the end,
    // start below zero and start at NaN, which makes every ordered comparison false and so needs a
    // check of its own.
    EXPECT_THROW(AudioProcessor::loadAudio(path, SumChannels{}, 0.8, 0.2), WhisperError);
    EXPECT_THROW(AudioProcessor::loadAudio(path, SumChannels{}, 2.0), WhisperError);
    EXPECT_THROW(AudioProcessor::loadAudio(path, SumChannels{}, -1.0), WhisperError);
    EXPECT_THROW(AudioProcessor::loadAudio(path, SumChannels{}, std::nan("")), WhisperError);

    auto truncated = wavBytes(std::vector<float>(1000, 0.1f), 44100, 2);
    // Dropping the second half keeps the start of the file and loses the later samples. Errors
    // from reading the file's content arrive as WavError, while bad paths and ranges are
    // WhisperError.
    truncated.resize(truncated.size() / 2);
    const auto cut = writeFile(folder_.path() / "cut.wav", truncated).string();
    EXPECT_THROW(AudioProcessor::loadAudio(cut, SumChannels{}), platform::WavError);
    const std::string text = "plain text, not audio";
    const auto notAudio = writeFile(folder_.path() / "text.wav", {text.begin(), text.end()}).string();
    EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(notAudio, SumChannels{}), platform::WavError);

    // A read size of 0 would never finish.
    const auto stereo = write("stereo.wav", std::vector<float>(2000, 0.1f), 44100, 2);
    testing::EngineLogCapture log;
    // The file is 44.1 kHz stereo, so it takes the converting path, where the read size matters.
    EXPECT_THROW(AudioProcessor::loadAudio(stereo, SumChannels{}, std::nullopt, std::nullopt, 0), WhisperError);
}

TEST_F(AudioFiles, SeveralPathsGiveOneOutcomePerPathInOrder)
{
    const auto first = write("first.wav", std::vector<float>(1600, 0.25f), 16000, 1);
    const auto third = write("third.wav", sineFrames(4410, 2, 44100, 100, 0.3f), 44100, 2);
    const auto outcomes =
        AudioProcessor::loadAudio({first, (folder_.path() / "missing.wav").string(), third}, SumChannels{});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].value().size(), 1600u);
    // The missing file fails in its own slot, and the path after it is still loaded. Asking the
    // failed outcome for its value throws the stored error.
    EXPECT_FALSE(outcomes[1].isSuccess());
    EXPECT_THROW(outcomes[1].value(), WhisperError);
    // 4410 frames at 44100 Hz are 0.1 s, or 1600 frames at 16 kHz.
    EXPECT_EQ(outcomes[2].value().size(), 1600u);
    // The vector type is spelled out because bare braces could also stand for an empty path
    // string.
    EXPECT_TRUE(AudioProcessor::loadAudio(std::vector<std::string>{}, SumChannels{}).empty());
}

TEST_F(AudioFiles, RecordedSpeechLoadsAsStored)
{
    const std::filesystem::path clip = "/usr/share/pocketsphinx/test/data/cards/002.wav";
    if (!std::filesystem::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    // Equality with the stored samples means the clip went through with neither folding nor
    // resampling changing it.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(clip.string(), SumChannels{}),
              platform::WavFile::read(clip).samples);
    EXPECT_EQ(samplesOf(*AudioProcessor::loadAudioAsync(clip.string())), platform::WavFile::read(clip).samples);
}

TEST(ChannelFolding, SumKeepsTheLoudestPeakAndBadIndicesTakeTheFirstChannel)
{
    const std::vector<float> left = {0.5f, -0.25f, 0.1f};
    const std::vector<float> right = {0.2f, 0.3f, -0.4f};
    const auto stereo = bufferOf({left, right}, 44100);

    // Left plus left is {1.0, -0.5, 0.2}. Scaling by 0.5/1.0, the loudest input peak over the peak
    // of the sum, gives left again.
    const auto same = AudioProcessor::convertToMono(bufferOf({left, left}, 44100), SumChannels{{{0, 1}}});
    EXPECT_EQ(samplesOf(*same), left); // peak 0.5, not 1.0

    testing::EngineLogCapture log;
    EXPECT_EQ(samplesOf(*AudioProcessor::convertToMono(stereo, SumChannels{{{5}}})), left);
    EXPECT_TRUE(logged(log, "No valid channel indices provided, defaulting to first channel"));
    // A single channel index out of range also falls back to the first channel, but without a log
    // line, so the line count must stay the same.
    const auto linesBefore = log.lines().size();
    EXPECT_EQ(samplesOf(*AudioProcessor::convertToMono(stereo, SpecificChannel{5})), left);
    EXPECT_EQ(samplesOf(*AudioProcessor::convertToMono(stereo, SpecificChannel{1})), right);
    EXPECT_EQ(log.lines().size(), linesBefore);

    // A duplicated index counts twice: 2 × left + right, scaled to the larger peak 0.5.
    const auto weighted = samplesOf(*AudioProcessor::convertToMono(stereo, SumChannels{{{0, 0, 1}}}));
    // The raw sums are {1.2, -0.2, -0.2}. Scaling by 0.5/1.2 brings the first to 0.5 and the
    // second to about -0.083.
    EXPECT_FLOAT_EQ(weighted[0], 0.5f);
    EXPECT_FLOAT_EQ(weighted[1], (-0.5f + 0.3f) * (0.5f / 1.2f));

    // Silence stays silence instead of dividing by zero.
    const auto quiet = AudioProcessor::convertToMono(bufferOf({{0, 0}, {0, 0}}, 16000), SumChannels{});
    EXPECT_EQ(samplesOf(*quiet), (std::vector<float>{0, 0}));
    const auto mono = bufferOf({left}, 16000);
    // Compares the buffer handles, not the samples: mono input comes back as the very same buffer,
    // with no copy made.
    EXPECT_EQ(AudioProcessor::convertToMono(mono, SumChannels{}), mono);
}

TEST(Resampling, CapacityIsRoundedToEvenAndAtLeastOne)
{
    testing::EngineLogCapture log;
    struct Case {
        double inputRate;
        std::size_t frames;
        std::uint32_t expected;
    };
    // Expected size is frames × 16000 / rate, with halves going to the even neighbour: 5 frames at
    // 32 kHz give 2.5, so 2, and 7 give 3.5, so 4. One frame at 80 kHz gives 0.2 and is raised to
    // 1, while empty input stays at 0.
    for (const Case& c : {Case{44100, 406, 147}, Case{80000, 1, 1}, Case{32000, 5, 2}, Case{32000, 7, 4},
                          Case{48000, 48000, 16000}, Case{48000, 0, 0}}) {
        const auto converted =
            AudioProcessor::resampleAudio(bufferOf({std::vector<float>(c.frames, 0.1f)}, c.inputRate), 16000, 1);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(converted->frameCapacity(), c.expected) << c.inputRate << " Hz, " << c.frames << " frames";
        EXPECT_EQ(converted->frameLength(), c.expected);
    }
    EXPECT_TRUE(logged(log, "Rounding buffer frame capacity from 0.2 to 1.0 to better fit new sample rate"));
}

TEST(Resampling, AKeptConverterGetsEachBufferOnce)
{
    const auto signal = sineFrames(48000, 1, 48000, 440, 0.5f);
    const auto whole = AudioProcessor::resampleAudio(bufferOf({signal}, 48000), 16000, 1);

    // Captured buffers of 1600 frames through one converter, as the microphone feeds them.
    auto converter = platform::AVAudioConverter::make(*AVAudioFormat::standard(48000, 1),
                                                      *AVAudioFormat::standard(16000, 1));
    std::vector<float> streamed;
    // 48000 samples split into exactly 30 pieces of 1600, so no piece reaches past the end of the
    // signal.
    for (std::size_t offset = 0; offset < signal.size(); offset += 1600) {
        const std::vector<float> piece(signal.begin() + offset, signal.begin() + offset + 1600);
        const auto converted = AudioProcessor::resampleBuffer(bufferOf({piece}, 48000), *converter);
        // 1600 / 3 is 533.3, so one piece may yield at most 534 frames.
        EXPECT_LE(converted->frameLength(), 534u);
        const auto samples = samplesOf(*converted);
        streamed.insert(streamed.end(), samples.begin(), samples.end());
    }
    // What came out is the start of the one-shot conversion: nothing repeated, nothing skipped.
    ASSERT_GT(streamed.size(), 15500u);
    const auto expected = samplesOf(*whole);
    EXPECT_EQ(streamed, std::vector<float>(expected.begin(), expected.begin() + streamed.size()));
}

TEST(BufferAppending, CopiesWhatFitsOfTheSameFormat)
{
    const auto destination = AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 2), 5);
    const auto source = bufferOf({{1, 2, 3, 4}, {5, 6, 7, 8}}, 16000);
    testing::EngineLogCapture log;
    EXPECT_TRUE(appendContents(*destination, *source, 1, 3));
    EXPECT_EQ(samplesOf(*destination, 1), (std::vector<float>{6, 7, 8}));
    // Three of the five frames are taken, so two of the four requested fit. The copy is trimmed
    // and still reported as a success.
    EXPECT_TRUE(appendContents(*destination, *source, 0, 4));
    EXPECT_EQ(samplesOf(*destination, 0), (std::vector<float>{2, 3, 4, 1, 2}));
    EXPECT_EQ(samplesOf(*destination, 1), (std::vector<float>{6, 7, 8, 5, 6}));
    EXPECT_TRUE(logged(log, "Insufficient space in buffer, reducing frame count to fit"));

    const auto other = bufferOf({{1, 2}}, 16000);
    const auto mono = AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 1), 4);
    EXPECT_FALSE(appendContents(*destination, *other, 0, 1));
    EXPECT_TRUE(logged(log, "Format mismatch"));
    // Starting at frame 1, the two-frame source has one frame left but two are asked for. A short
    // source is refused outright, unlike a full destination, and nothing is copied.
    EXPECT_FALSE(appendContents(*mono, *other, 1, 2));
    EXPECT_TRUE(logged(log, "Insufficient audio in buffer"));
    EXPECT_EQ(mono->frameLength(), 0u);
}

TEST(BufferToArray, CopiesTheFirstChannelAndClearsIt)
{
    std::vector<float> samples(2500);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    const auto buffer = bufferOf({samples, samples}, 16000);
    // 2500 is not a multiple of 1024, so the last chunk holds 452 samples and must not be dropped
    // or padded.
    EXPECT_EQ(AudioProcessor::convertBufferToArray(*buffer, 1024), samples);
    EXPECT_EQ(samplesOf(*buffer, 0), std::vector<float>(2500, 0.0f));
    EXPECT_EQ(samplesOf(*buffer, 1), samples);

    const auto again = bufferOf({samples}, 16000);
    // A chunk size of 0 must still make progress and return everything.
    EXPECT_EQ(AudioProcessor::convertBufferToArray(*again, 0), samples);
    const auto integers =
        AVAudioPCMBuffer::make(*AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false), 4);
    // An int16 buffer has no float samples to copy, so the result is empty instead of an error.
    EXPECT_TRUE(AudioProcessor::convertBufferToArray(*integers, 1024).empty());
}

} // namespace
} // namespace quillon
