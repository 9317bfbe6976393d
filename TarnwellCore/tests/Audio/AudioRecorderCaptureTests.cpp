/*
 * Feeds known sample buffers to the fixture's engine and checks what the recorder makes of them:
 * the samples it returns, the batches and levels it reports, and the slices it hands out
 * meanwhile. Data goes from pushSamples through the tap into the recording, with the batch and
 * level callbacks called on the way, while the delegate is told through the main executor and so
 * hears nothing until the test runs it. A recording must be started before pushed buffers count,
 * and stopRecording both returns the samples and leaves the recorder empty.
 */
#include "RecorderFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tarnwell::test {
namespace {

// The arguments of one batch callback. `offset` is the position in the recording where the batch
// starts, so offset plus size is the offset the next batch must have.
struct Batch {
    float rms;
    std::size_t size;
    std::size_t offset;
};

// Filled only while the test runs the main executor, so `levels` lags behind what the level
// callback has seen.
struct LevelDelegate final : AudioRecorderDelegate {
    std::vector<float> levels;
    void audioRecorderDidUpdateLevel(AudioRecorder&, float level) override { levels.push_back(level); }
};

TEST(AudioRecorderCapture, FirstStartActivatesTheEngineAndCollectsTapBuffers)
{
    RecorderFixture f;
    std::vector<Batch> batches;
    f.recorder->setOnAudioBatch([&](float rms, std::size_t size, std::size_t offset) {
        batches.push_back({rms, size, offset});
    });

    EXPECT_TRUE(f.recorder->stopRecording().empty()) << "not recording yet";
    EXPECT_FALSE(f.engine->pushSamples(sine(10, 16000))) << "no engine before the first start";
    f.start();
    EXPECT_TRUE(f.recorder->recording());
    EXPECT_TRUE(f.recorder->engineActive());
    EXPECT_FALSE(f.recorder->isWarmingUp());
    EXPECT_EQ(f.engine->tapFrameCount(), AudioRecorder::tapFrameCount);
    EXPECT_EQ(f.engine->tapFormat(), monoFloat(16000)) << "the tap takes the input's own format";

    // 12288 samples cut into three buffers, so the batches must start at 0, 4096 and 8192.
    const std::vector<float> signal = sine(3 * 4096, 16000);
    for (int b = 0; b < 3; ++b) f.engine->pushSamples(std::span(signal).subspan(b * 4096, 4096));
    f.start(); // while recording: nothing changes
    EXPECT_EQ(f.engine->startCount(), 1);

    // Exact equality holds because the input already runs at 16 kHz mono and nothing is resampled.
    EXPECT_EQ(f.recorder->stopRecording(), signal);
    ASSERT_EQ(batches.size(), 3u);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        EXPECT_EQ(batches[b].offset, b * 4096) << "batches tile the recording";
        EXPECT_EQ(batches[b].size, 4096u);
        // A sine of amplitude 0.25 has an RMS of 0.25 / √2, about 0.177. The tolerance leaves room
        // for a buffer that does not end on a whole period.
        EXPECT_NEAR(batches[b].rms, 0.25f / std::sqrt(2.0f), 1e-3f);
    }
    EXPECT_TRUE(f.engine->isRunning()) << "the engine keeps running between recordings";
    // The engine accepts the buffers since it still runs; it is the recorder that must ignore
    // them, which the empty stop below shows.
    EXPECT_TRUE(f.engine->pushSamples(signal));
    EXPECT_TRUE(f.recorder->stopRecording().empty()) << "idle buffers are dropped";
}

TEST(AudioRecorderCapture, EveryLaterStartReinstallsThePipeline)
{
    RecorderFixture f;
    f.recordOnce();
    const int starts = f.engine->startCount();
    const int stops = f.engine->stopCount();
    // Reuses the id of the built-in microphone, so the input the tap was installed for now runs at
    // 48 kHz instead of 16 kHz.
    f.hardware->addDevice({.id = builtInMic,
                           .name = "Built-in Microphone",
                           .transportType = Transport::builtIn,
                           .inputChannels = 1,
                           .format = monoFloat(48000)});

    f.start();
    EXPECT_EQ(f.engine->startCount(), starts + 1);
    EXPECT_EQ(f.engine->stopCount(), stops + 1);
    // One installation comes from recordOnce and one from this start.
    EXPECT_EQ(f.engine->tapInstallCount(), 2);
    EXPECT_EQ(f.engine->tapFormat(), monoFloat(48000)) << "the new format is picked up";
    // One second at 48 kHz is due to become 16000 samples. The bounds below allow the resampler to
    // hold back up to 99 of them, but never to produce more.
    f.engine->pushSamples(sine(48000, 48000));
    const std::vector<float> samples = f.recorder->stopRecording();
    EXPECT_GT(samples.size(), 15900u);
    EXPECT_LE(samples.size(), 16000u);
}

TEST(AudioRecorderCapture, LevelIsTenTimesTheRmsCappedAtOne)
{
    RecorderFixture f;
    auto delegate = std::make_shared<LevelDelegate>();
    std::vector<float> tapLevels;
    f.recorder->setDelegate(delegate);
    f.recorder->setOnAudioLevel([&](float level) { tapLevels.push_back(level); });
    f.start();

    struct Row {
        const char* reason;
        float constant;
        float level;
    };
    // A constant signal c has an RMS of |c|, so -0.05 gives 10 × 0.05 = 0.5, while 0.5 would give
    // 5 and is cut to 1.
    const Row rows[] = {
        {"silence", 0.0f, 0.0f},
        {"quiet speech", 0.03f, 0.3f},
        {"loud input saturates the meter", 0.5f, 1.0f},
        {"negative samples count by magnitude", -0.05f, 0.5f},
    };
    for (const Row& row : rows) f.engine->pushSamples(std::vector<float>(4096, row.constant));
    ASSERT_EQ(tapLevels.size(), std::size(rows));
    // The level callback has already run for every buffer at this point; the delegate's calls are
    // still queued on the main executor.
    EXPECT_TRUE(delegate->levels.empty()) << "the delegate hears on the main thread";
    f.main.runUntilIdle();
    ASSERT_EQ(delegate->levels.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].reason);
        EXPECT_NEAR(tapLevels[i], rows[i].level, 1e-5f);
        EXPECT_NEAR(delegate->levels[i], rows[i].level, 1e-5f);
    }
}

TEST(AudioRecorderCapture, SnapshotsCopyOnlyWhatIsThere)
{
    RecorderFixture f;
    f.start();
    const std::vector<float> signal = sine(4096, 16000);
    f.engine->pushSamples(signal);

    struct Row {
        const char* reason;
        std::int64_t from;
        std::int64_t to;
        bool present;
    };
    // The range is half open and must lie within the 4096 samples collected: `to` may equal 4096
    // but not 4097. A range that does not fit yields nothing at all, not a shortened slice.
    const Row rows[] = {
        {"a slice inside", 100, 200, true}, {"the whole recording", 0, 4096, true},
        {"negative start", -1, 10, false},  {"beyond the end", 4000, 4097, false},
        {"empty slice", 10, 10, false},     {"reversed", 20, 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        const std::vector<float> slice = f.recorder->snapshotSamples(row.from, row.to);
        if (row.present) {
            EXPECT_EQ(slice, std::vector<float>(signal.begin() + row.from, signal.begin() + row.to));
        } else {
            EXPECT_TRUE(slice.empty());
        }
    }
    f.recorder->stopRecording();
    EXPECT_TRUE(f.recorder->snapshotSamples(0, 10).empty()) << "stop took the recording";
}

// A 48 kHz input goes through the resampler buffer by buffer; the recording must neither repeat
// nor lose input: its length keeps pace with the input.
TEST(AudioRecorderCapture, ResampledRecordingKeepsPaceWithTheInput)
{
    RecorderFixture f(48000);
    std::vector<Batch> batches;
    f.recorder->setOnAudioBatch([&](float rms, std::size_t size, std::size_t offset) {
        batches.push_back({rms, size, offset});
    });
    f.start();
    constexpr std::size_t buffers = 200;
    // The last argument carries the sine on from sample b × 4096, so the buffers join into one
    // unbroken wave.
    for (std::size_t b = 0; b < buffers; ++b) f.engine->pushSamples(sine(4096, 48000, 0.25f, b * 4096));
    const std::vector<float> samples = f.recorder->stopRecording();
    // 819200 input samples make about 273066.7 at a third of the rate. The slack of 64 covers the
    // resampler's look-ahead once; losing a single sample per buffer would already cost 200 and
    // fail.
    const double due = buffers * 4096 / 3.0;
    EXPECT_GE(double(samples.size()), due - 64);
    EXPECT_LE(double(samples.size()), due);
    std::size_t next = 0;
    for (const Batch& batch : batches) {
        // Resampled batches may differ in size, so the expected offset is summed up from the sizes
        // instead of computed from the index.
        EXPECT_EQ(batch.offset, next);
        next += batch.size;
    }
    EXPECT_EQ(next, samples.size());
}

TEST(AudioRecorderCapture, SixteenBitInputIsMeasuredOnItsFirstChannel)
{
    RecorderFixture f;
    f.hardware->addDevice(
        {.id = builtInMic,
         .name = "Built-in Microphone",
         .transportType = Transport::builtIn,
         .inputChannels = 2,
         .format = *platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt16, 16000, 2, true)});
    std::vector<float> levels;
    f.recorder->setOnAudioLevel([&](float level) { levels.push_back(level); });
    f.start();
    f.engine->pushSamples(std::vector<float>(4096, 0.05f));
    const std::vector<float> samples = f.recorder->stopRecording();
    // One sample per frame: a recording that kept both channels would hold 8192.
    ASSERT_EQ(samples.size(), 4096u);
    // A 16-bit step is about 0.00003, so the round trip through integers stays within the
    // tolerance. The level below multiplies that error by ten, hence its wider bound.
    EXPECT_NEAR(samples[100], 0.05f, 1e-4f);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.5f, 1e-3f);
}

// The tap thread appends while the main thread snapshots and stops: the two locks keep every
// reader consistent (run under ThreadSanitizer too).
TEST(AudioRecorderCapture, TapThreadAndMainThreadShareTheRecordingSafely)
{
    RecorderFixture f;
    f.start();
    std::atomic<bool> feeding = true;
    std::jthread tap([&] {
        std::size_t first = 0;
        while (feeding) {
            f.engine->pushSamples(sine(1024, 16000, 0.25f, first));
            first += 1024;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::vector<float> slice = f.recorder->snapshotSamples(0, 1024);
        // Empty means the first 1024 samples have not arrived yet. Once they have, the slice must
        // match exactly, however much is appended meanwhile.
        if (!slice.empty()) {
            EXPECT_EQ(slice, sine(1024, 16000));
        }
    }
    // The loop watches this flag and not the thread's stop token, so it must be cleared before the
    // join.
    feeding = false;
    tap.join();
    const std::vector<float> samples = f.recorder->stopRecording();
    // How much was fed depends on timing, so the expected wave is built to the length returned; a
    // lost or repeated buffer would still shift it out of step.
    EXPECT_EQ(samples, sine(samples.size(), 16000));
}

} // namespace
} // namespace tarnwell::test
