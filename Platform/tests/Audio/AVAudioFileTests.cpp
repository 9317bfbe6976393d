/*
 * Writes small WAV files into a temporary folder and checks what AVAudioFile reports and reads
 * from them. wavBytes builds the bytes, some tests then damage them, and the reads land in a
 * buffer made by bufferFor in the file's processing format. Each read starts at the file's frame
 * position and moves it on, so the expected values depend on the order of the reads. The last test
 * compares piecewise reading with WavFile on a recorded clip, if it is installed.
 */
#include "Platform/Audio/AVAudioFile.hpp"
#include "Platform/Audio/WavFile.hpp"
#include "TestSupport/WavTestFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {
namespace {

using testing::sineFrames;
using testing::TemporaryFolder;
using testing::wavBytes;
using testing::WavSizes;
using testing::writeFile;

std::shared_ptr<AVAudioPCMBuffer> bufferFor(const AVAudioFile& file, std::uint32_t capacity)
{
    return AVAudioPCMBuffer::make(file.processingFormat(), capacity);
}

// Frames [first, first + count) of one channel of interleaved samples.
std::vector<float> channelOf(const std::vector<float>& interleaved, std::uint16_t channels, std::uint16_t channel,
                             std::size_t first, std::size_t count)
{
    std::vector<float> out;
    for (std::size_t f = first; f < first + count; ++f) out.push_back(interleaved[f * channels + channel]);
    return out;
}

// The channel data can extend to the buffer's capacity, so it is cut to the frame length;
// otherwise a short read would also return frames it did not fill.
std::vector<float> framesOf(const AVAudioPCMBuffer& buffer, std::uint32_t channel)
{
    const auto data = buffer.floatChannelData(channel).first(buffer.frameLength());
    return {data.begin(), data.end()};
}

TEST(AVAudioFile, ReadsEachSampleFormatInPiecesDeinterleaved)
{
    TemporaryFolder folder;
    const std::vector<float> samples = sineFrames(1000, 3, 22050, 300, 0.5f);
    struct Case {
        WavSampleFormat format;
        AVAudioCommonFormat fileFormat;
        float tolerance;
    };
    // The tolerance is one step of the stored integer format, since rounding moves a sample by up
    // to that much; 32-bit floats must come back exactly. 24-bit samples have no common format of
    // their own here and report otherFormat.
    for (const Case& c : {Case{WavSampleFormat::pcm16, AVAudioCommonFormat::pcmFormatInt16, 1.0f / 32767},
                          Case{WavSampleFormat::pcm24, AVAudioCommonFormat::otherFormat, 1.0f / 8388607},
                          Case{WavSampleFormat::float32, AVAudioCommonFormat::pcmFormatFloat32, 0.0f}}) {
        const auto path = writeFile(folder.path() / "three.wav", wavBytes(samples, 22050, 3, c.format));
        AVAudioFile file(path);
        EXPECT_EQ(file.length(), 1000);
        EXPECT_EQ(file.fileFormat().commonFormat(), c.fileFormat);
        EXPECT_EQ(file.processingFormat(), *AVAudioFormat::standard(22050, 3));

        const auto buffer = bufferFor(file, 400);
        file.setFramePosition(100);
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 400u);
        EXPECT_EQ(file.framePosition(), 500);
        for (std::uint16_t channel = 0; channel < 3; ++channel) {
            const auto expected = channelOf(samples, 3, channel, 100, 400);
            const auto actual = framesOf(*buffer, channel);
            for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], c.tolerance);
        }
        // The end of the file cuts a read short; past the end nothing is read.
        file.setFramePosition(900);
        // With 1000 frames in the file, a read at 900 into a buffer of 400 gives 100. The next
        // read leaves a length of 0 and does not throw, which is how a reading loop learns that it
        // is done.
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 100u);
        EXPECT_EQ(file.framePosition(), 1000);
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 0u);
    }
}

TEST(AVAudioFile, PlaceholderSizesReadToTheEndOfTheFile)
{
    TemporaryFolder folder;
    const std::vector<float> samples = sineFrames(500, 2, 16000, 440, 0.25f);
    // Sizes of 0 and 0xFFFFFFFF stand for a length not known when the header was written, so the
    // length has to come from the file itself. 500 stereo 16-bit frames take 2000 bytes; with the
    // stray byte 2001 / 4 still gives 500. When just one size is a placeholder, the stray byte is
    // removed again and only the length is checked.
    for (const WavSizes sizes :
         {WavSizes{.riff = 0xFFFFFFFF, .data = 0xFFFFFFFF}, WavSizes{.riff = 0, .data = 0},
          WavSizes{.riff = 0xFFFFFFFF, .data = std::nullopt}, WavSizes{.riff = std::nullopt, .data = 0xFFFFFFFF}}) {
        auto bytes = wavBytes(samples, 16000, 2, WavSampleFormat::pcm16, sizes);
        bytes.push_back(0x12); // a writer stopped in the middle of a frame
        if (sizes.riff && sizes.data) {
            const auto path = writeFile(folder.path() / "stream.wav", bytes);
            AVAudioFile file(path);
            EXPECT_EQ(file.length(), 500);
            const auto buffer = bufferFor(file, 600);
            file.read(*buffer);
            EXPECT_EQ(buffer->frameLength(), 500u);
            // In interleaved stereo the last sample belongs to channel 1 of the last frame, so
            // this also shows that the final frame was read whole.
            EXPECT_NEAR(framesOf(*buffer, 1).back(), samples.back(), 1.0f / 32767);
        } else {
            bytes.pop_back();
            const auto path = writeFile(folder.path() / "stream.wav", bytes);
            EXPECT_EQ(AVAudioFile(path).length(), 500);
        }
    }
}

TEST(AVAudioFile, BadInputIsAClearError)
{
    TemporaryFolder folder;
    const std::vector<float> samples(200, 0.1f);
    auto truncated = wavBytes(samples, 16000, 1);
    truncated.resize(truncated.size() - 100);
    // 200 samples of 16 bits fill 400 bytes, but the header claims 1000. Unlike 0 or 0xFFFFFFFF,
    // that is taken as a real size and the file counts as truncated, even with a RIFF size of 0.
    auto dataTooLong = wavBytes(samples, 16000, 1, WavSampleFormat::pcm16, {.riff = 0, .data = 1000});
    auto zeroChannels = wavBytes(samples, 16000, 1);
    // In a standard WAV header the channel count starts at byte 22, the sample rate takes bytes 24
    // to 27, the RIFF size starts at byte 4 and the data size at byte 40.
    zeroChannels[22] = 0;
    auto zeroRate = wavBytes(samples, 16000, 1);
    std::fill(zeroRate.begin() + 24, zeroRate.begin() + 28, 0);
    auto oddData = wavBytes(samples, 16000, 2);
    // The data grows from 400 to 402 bytes, which is 100.5 stereo frames. Both sizes and the bytes
    // themselves grow together, so the file is consistent apart from the half frame and is not
    // reported as truncated.
    oddData[40] += 2; // one sample more than whole frames
    oddData[4] += 2;
    oddData.insert(oddData.end(), {0, 0});
    const std::string text = "this is not audio at all, just some words in a file";
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        WavError::Case expected;
    };
    const std::vector<Case> cases = {
        {"truncated", truncated, WavError::Case::truncated},
        {"data longer than the file", dataTooLong, WavError::Case::truncated},
        {"text", {text.begin(), text.end()}, WavError::Case::notRiffWave},
        {"tiny", {'R', 'I', 'F', 'F'}, WavError::Case::notRiffWave},
        {"zero channels", zeroChannels, WavError::Case::unsupportedFormat},
        {"zero rate", zeroRate, WavError::Case::unsupportedFormat},
        {"partial frame", oddData, WavError::Case::malformedData},
    };
    for (const Case& c : cases) {
        const auto path = writeFile(folder.path() / (c.name + ".wav"), c.bytes);
        try {
            AVAudioFile file(path);
            ADD_FAILURE() << c.name << " opened";
        } catch (const WavError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name << ": " << error.what();
        }
    }
    EXPECT_THROW(AVAudioFile(folder.path() / "missing.wav"), WavError);
}

TEST(AVAudioFile, RejectsBuffersThatDoNotFitTheRead)
{
    TemporaryFolder folder;
    const auto path = writeFile(folder.path() / "mono.wav", wavBytes(std::vector<float>(100, 0.5f), 8000, 1));
    AVAudioFile file(path);
    EXPECT_THROW(file.setFramePosition(-1), std::invalid_argument);
    const auto small = bufferFor(file, 10);
    EXPECT_THROW(file.read(*small, 11), std::invalid_argument);
    const auto stereo = AVAudioPCMBuffer::make(*AVAudioFormat::standard(8000, 2), 100);
    EXPECT_THROW(file.read(*stereo), std::invalid_argument);
    // None of the rejected calls may move the position, so a caller can correct the buffer and
    // read from the same place.
    EXPECT_EQ(file.framePosition(), 0);
}

TEST(AVAudioFile, ReadsRecordedSpeechAsTheWholeFileReaderDoes)
{
    const std::filesystem::path clip = "/usr/share/pocketsphinx/test/data/cards/001.wav";
    if (!std::filesystem::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const WavAudio whole = WavFile::read(clip);
    AVAudioFile file(clip);
    ASSERT_EQ(file.length(), static_cast<std::int64_t>(whole.frameCount()));
    EXPECT_EQ(file.processingFormat(), *AVAudioFormat::standard(16000, 1));
    const auto buffer = bufferFor(file, 3000);
    std::vector<float> pieces;
    // The loop ends on the first empty read, which adds nothing to pieces. The clip is mono, so
    // channel 0 can be compared directly with the interleaved samples of the other reader.
    do {
        file.read(*buffer);
        const auto frames = framesOf(*buffer, 0);
        pieces.insert(pieces.end(), frames.begin(), frames.end());
    } while (buffer->frameLength() > 0);
    EXPECT_EQ(pieces, whole.samples);
}

} // namespace
} // namespace platform
