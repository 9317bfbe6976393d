/*
 * Checks how a long recording is cut into chunks at pauses, and how results for those chunks are
 * put back on the recording's timeline. chunkAll takes the samples, a maximum chunk length and
 * optional decoding options, and gives each chunk the sample index where it starts.
 * updateSeekOffsetsForResults later adds that index to the segments transcribed from the chunk,
 * matching outcomes to chunks by position, so both lists must be equally long and in the same
 * order. Most cases use synthetic audio whose split points can be worked out by hand; one uses
 * recorded speech and is skipped when its files are not installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Audio/WavFile.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Audio/EnergyVAD.hpp"
#include "Quillon/Core/Audio/VADAudioChunker.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {
namespace {

using Bounds = std::pair<std::int64_t, std::int64_t>;

// Reduces chunks to half-open sample ranges. The end is derived from the offset plus the chunk's
// own length, so a wrong offset or a wrong length both show up in a comparison.
std::vector<Bounds> boundsOf(const std::vector<AudioChunk>& chunks)
{
    std::vector<Bounds> bounds;
    for (const AudioChunk& chunk : chunks) {
        bounds.emplace_back(chunk.seekOffsetIndex,
                            chunk.seekOffsetIndex + static_cast<std::int64_t>(chunk.audioSamples.size()));
    }
    return bounds;
}

// Audio no longer than the maximum is returned whole, even though it is almost entirely silent and
// could be split. The nonzero last sample shows that the tail is kept.
TEST(VADAudioChunker, AudioThatFitsIsOneChunk)
{
    const VADAudioChunker chunker;
    std::vector<float> samples(300000);
    samples[299999] = 0.25f;
    const auto chunks = chunker.chunkAll(samples, 480000, std::nullopt);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], (AudioChunk{.seekOffsetIndex = 0, .audioSamples = samples}));
    // Empty audio still yields one chunk, empty and at offset 0, rather than an empty list.
    EXPECT_EQ(chunker.chunkAll({}, 480000, std::nullopt), (std::vector<AudioChunk>{AudioChunk{}}));
    EXPECT_THROW(chunker.chunkAll(samples, 0, std::nullopt), std::invalid_argument);
}

// In all-silent audio the longest silence is the whole second half of a window. The first window's
// half is 240000 to 480000, with its middle at 360000; the next window starts there, and its half,
// 600000 to 840000, gives 720000. The 280000 samples left fit in one chunk and are not split.
TEST(VADAudioChunker, SplitsInTheMiddleOfTheLongestSilenceOfEachWindowsSecondHalf)
{
    const VADAudioChunker chunker;
    testing::EngineLogCapture log;
    EXPECT_EQ(boundsOf(chunker.chunkAll(std::vector<float>(1000000), 480000, std::nullopt)),
              (std::vector<Bounds>{{0, 360000}, {360000, 720000}, {720000, 1000000}}));
    // Log times are in seconds at 16 kHz: 360000 / 16000 = 22.5.
    EXPECT_EQ(log.lines().front(), "Found chunk from 0.00 to 22.50");

    // Voiced throughout: windows end where they must, and the tail within the padding is left.
    const std::vector<float> voiced(970000, 0.5f);
    const auto chunks = chunker.chunkAll(voiced, 480000, std::nullopt);
    EXPECT_EQ(boundsOf(chunks), (std::vector<Bounds>{{0, 480000}, {480000, 960000}}));
    EXPECT_EQ(chunks[1].audioSamples, std::vector<float>(480000, 0.5f));

    // Two silences of ten frames in the second half of the first window: the earlier wins.
    std::vector<float> twoPauses(1000000, 0.5f);
    // The offsets count 1600-sample frames from the window's midpoint at 240000. The first pause
    // covers 256000 to 272000, so the split falls at 264000; choosing the second would give
    // 328000.
    for (const std::int64_t frame : {10, 50}) {
        std::fill_n(twoPauses.begin() + 240000 + frame * 1600, 10 * 1600, 0.0f);
    }
    EXPECT_EQ(boundsOf(chunker.chunkAll(twoPauses, 480000, std::nullopt)).front(), (Bounds{0, 264000}));
}

// Clip timestamps are seconds. 10 to 100 becomes 160000 to 1600000, cut to the 1000000 samples
// available. The first window runs to 640000, and the middle of its second half, 400000 to 640000,
// is 520000. Exactly 480000 samples remain, which still fit in one chunk.
TEST(VADAudioChunker, SeekClipsReachingPastTheAudioAreCutToIt)
{
    const VADAudioChunker chunker;
    DecodingOptions options;
    options.clipTimestamps = {10, 100};
    EXPECT_EQ(boundsOf(chunker.chunkAll(std::vector<float>(1000000), 480000, options)),
              (std::vector<Bounds>{{160000, 520000}, {520000, 1000000}}));
    // This clip starts at sample 1120000, past the end of the audio, so it yields no chunk at all,
    // unlike empty audio without clips.
    options.clipTimestamps = {70, 80};
    EXPECT_TRUE(chunker.chunkAll(std::vector<float>(1000000), 480000, options).empty());
}

TEST(VADAudioChunker, RecordedSpeechIsCutInPauses)
{
    const std::filesystem::path folder = "/usr/share/pocketsphinx/test/data/librivox";
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    std::vector<float> speech;
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
        const auto clip = folder / (std::string("sense_and_sensibility_01_austen_64kb-") + id + ".wav");
        const auto audio = platform::WavFile::read(clip);
        // The clips are joined into one continuous recording, so split positions index directly
        // into this vector.
        speech.insert(speech.end(), audio.samples.begin(), audio.samples.end());
    }
    // About 25 s of reading, cut into chunks of at most 10 s.
    ASSERT_GT(speech.size(), 320000u);
    const VADAudioChunker chunker;
    const auto chunks = chunker.chunkAll(speech, 160000, std::nullopt);
    ASSERT_GE(chunks.size(), 2u);
    // Neighbouring chunks must touch, with no sample lost or repeated between them. Starting at 1
    // lets each step compare a chunk with the one before it.
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const std::int64_t split = chunks[i].seekOffsetIndex;
        EXPECT_EQ(split, chunks[i - 1].seekOffsetIndex + static_cast<std::int64_t>(chunks[i - 1].audioSamples.size()));
        EXPECT_LE(chunks[i - 1].audioSamples.size(), 160000u);
        // The split frame is quiet.
        const std::span<const float> frame(speech.data() + split, 1600);
        // 0.02 is EnergyVAD's default threshold, so the limit asks the frame at the split to be
        // one the detector would not call voiced.
        EXPECT_LE(AudioProcessor::calculateAverageEnergy(frame), 0.02f) << "split at " << split;
    }
}

// Returns a shared pointer so that a test can keep its own handle and see the changes made to the
// same result through the outcomes.
std::shared_ptr<TranscriptionResult> resultWith(std::vector<TranscriptionSegment> segments)
{
    return std::make_shared<TranscriptionResult>("text", std::move(segments), "en", TranscriptionTimings{},
                                                 std::nullopt);
}

// Offset 480000 is 30 s at 16 kHz, so a segment at 0 to 2.5 s moves to 30 to 32.5 s and its word
// from 0.5 to 30.5 s. The sample-based seek moves too, while id and text stay as they were.
TEST(AudioChunking, ResultsMoveOntoTheRecordingsTimeline)
{
    const VADAudioChunker chunker;
    TranscriptionSegment segment{.id = 4, .seek = 0, .start = 0.0f, .end = 2.5f, .text = " hello"};
    segment.words = std::vector<WordTiming>{{.word = " hello", .start = 0.5f, .end = 1.0f}};
    const auto result = resultWith({segment});
    const auto offByOne = resultWith({TranscriptionSegment{.seek = 16000}});
    using Outcomes = std::vector<Outcome<AudioChunking::ChunkResults>>;
    const Outcomes outcomes = {Outcome<AudioChunking::ChunkResults>::success({result}),
                               Outcome<AudioChunking::ChunkResults>::success({offByOne})};
    const std::vector<AudioChunk> chunks = {{.seekOffsetIndex = 480000}, {.seekOffsetIndex = 260800}};

    const auto updated = chunker.updateSeekOffsetsForResults(outcomes, chunks);
    ASSERT_EQ(updated.size(), 2u);
    // Pointer equality: the result is updated in place and handed back, not replaced by a copy.
    EXPECT_EQ(updated[0], result);
    const TranscriptionSegment moved = result->segments().front();
    EXPECT_EQ(moved.seek, 480000);
    EXPECT_FLOAT_EQ(moved.start, 30.0f);
    EXPECT_FLOAT_EQ(moved.end, 32.5f);
    EXPECT_FLOAT_EQ(moved.words->front().start, 30.5f);
    EXPECT_EQ(moved.id, 4);
    EXPECT_EQ(moved.text, " hello");
    EXPECT_EQ(result->seekTime(), 30.0f);
    EXPECT_EQ(result->text(), "text");
    // 260800 / 16000 in single precision times 16000 truncates to one sample less.
    EXPECT_EQ(offByOne->segments().front().seek, 16000 + 260799);

    // Two outcomes with a single chunk cannot be paired, so the call throws.
    EXPECT_THROW(chunker.updateSeekOffsetsForResults(outcomes, {chunks[0]}), std::invalid_argument);
}

// A failure costs only its own chunk: it is logged with its position and message, and the other
// results are still returned. A success holding no results adds nothing and logs nothing.
TEST(AudioChunking, FailedAndEmptyChunksAreLeftOut)
{
    const VADAudioChunker chunker;
    testing::EngineLogCapture log;
    using Outcomes = std::vector<Outcome<AudioChunking::ChunkResults>>;
    const auto only = resultWith({TranscriptionSegment{.start = 1, .end = 2}});
    const Outcomes outcomes = {
        Outcome<AudioChunking::ChunkResults>::success({only}),
        Outcome<AudioChunking::ChunkResults>::failure(
            std::make_exception_ptr(WhisperError::transcriptionFailed("decoder fell over"))),
        Outcome<AudioChunking::ChunkResults>::success({}),
    };
    const auto updated = chunker.updateSeekOffsetsForResults(
        outcomes, {{.seekOffsetIndex = 0}, {.seekOffsetIndex = 480000}, {.seekOffsetIndex = 960000}});
    EXPECT_EQ(updated, AudioChunking::ChunkResults{only});
    EXPECT_EQ(only->seekTime(), 0.0f);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Error transcribing chunk 1: decoder fell over"});
}

} // namespace
} // namespace quillon
