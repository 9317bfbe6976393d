/*
 * Runs the recorder with the real PulseAudio engine and hardware classes against a private server,
 * and compares what it records with a speech clip. The test writes the clip at 48 kHz into a pipe
 * that the server offers as a microphone; from there it passes through the engine and the
 * resampler into the recording, whose batch callback wakes the waiting test. The test thread plays
 * the main thread, so repairs and announcements happen only while it runs the main executor.
 * Without the clip or a usable server the fixture tests are skipped; the last test needs neither.
 */
#include "Platform/Audio/PolyphaseResampler.hpp"
#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Audio/WavFile.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "TestSupport/Correlation.hpp"
#include "TestSupport/FeedPipe.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "RecorderFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>

namespace tarnwell::test {
namespace {

using platform::testing::correlation;
using platform::testing::feedPipe;
using platform::testing::PulseAudioTestServer;

// Taken as 16 kHz, the rate of the recordings, so clip and recording can be compared sample by
// sample.
constexpr const char* speechClip = "/usr/share/pocketsphinx/test/data/cards/005.wav";
// Three times the recording rate, so sample i of the clip sits at about 3i in the pipe and returns
// to i in the recording.
constexpr std::uint32_t pipeRate = 48000;

std::vector<float> upsample(const std::vector<float>& clip, std::uint32_t from, std::uint32_t to)
{
    platform::PolyphaseResampler resampler(from, to, 1);
    resampler.push({std::span<const float>(clip)});
    // Tells the resampler nothing follows, so it also gives out the tail it would otherwise hold
    // back for its look-ahead.
    resampler.endInput();
    // An upper bound, cut down to what `pull` delivered: 16000 samples going from 16 to 48 kHz get
    // room for 48001.
    std::vector<float> out(clip.size() * to / from + 1);
    out.resize(resampler.pull({std::span<float>(out)}));
    return out;
}

// A recorder on a private PulseAudio server whose default input is a 48 kHz pipe source the
// test writes (bit-exact content), beside a remapped null-sink monitor that looks like the
// machine's own microphone. The test thread is the main thread.
struct PulseRecorderFixture : ::testing::Test {
    // Declared first and so destroyed last, after the connection and the recorder that use it.
    std::unique_ptr<PulseAudioTestServer> server;
    std::string pipePath;
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    std::shared_ptr<platform::PulseAudioConnection> connection;
    std::shared_ptr<AudioRecorder> recorder;

    std::mutex mutex;
    std::condition_variable grown;
    // Length of the current recording as of its latest batch, written by the batch callback and
    // waited on in awaitRecorded.
    std::size_t recorded = 0;

    void SetUp() override
    {
        startServer("",
                    {"module-null-sink sink_name=internal rate=16000 channels=1 channel_map=mono",
                     "module-remap-source master=internal.monitor source_name=internalmic channels=1 "
                     "channel_map=mono source_properties='device.bus=pci device.form_factor=internal "
                     "device.description=Internal'"},
                    "pipemic");
    }

    // The pipe source "pipemic" with `pipeProperties`, the other modules, and the default source.
    void startServer(const std::string& pipeProperties, const std::vector<std::string>& others,
                     const std::string& defaultSource)
    {
        // A skip or a failed assertion leaves only this function, so SetUp must do nothing after
        // calling it. GoogleTest then passes over the test body but still calls TearDown.
        if (!std::filesystem::exists(speechClip))
            GTEST_SKIP() << speechClip << " is missing (scripts/setup installs it)";
        // The process id keeps test programs that run side by side apart. Tests within one program
        // share the name, so a leftover pipe is removed first.
        pipePath = (std::filesystem::temp_directory_path() / ("recorder-pipe-" + std::to_string(::getpid()))).string();
        std::filesystem::remove(pipePath);
        std::vector<std::string> modules{"module-pipe-source source_name=pipemic file=" + pipePath +
                                         " format=float32le rate=" + std::to_string(pipeRate) + " channels=1" +
                                         (pipeProperties.empty() ? "" : " source_properties='" + pipeProperties + "'")};
        modules.insert(modules.end(), others.begin(), others.end());
        server = std::make_unique<PulseAudioTestServer>(modules);
        if (server->skipReason()) GTEST_SKIP() << *server->skipReason();
        // Chosen before the recorder exists, so its first start already finds this input as the
        // default.
        ASSERT_EQ(server->pactl({"set-default-source", defaultSource}), 0);
        connection = std::make_shared<platform::PulseAudioConnection>(server->serverString());
        // Engine and hardware share one connection and so talk to the same server. Engine and
        // recorder share the notification centre, through which configuration changes reach the
        // recorder.
        recorder = AudioRecorder::make({.engine = std::make_unique<platform::PulseAudioInputEngine>(connection, center),
                                        .hardware = std::make_shared<platform::PulseAudioHardware>(connection),
                                        .clock = clock,
                                        .mainExecutor = main,
                                        .captureExecutor = platform::InlineExecutor::shared(),
                                        .notificationCenter = center});
        recorder->setOnAudioBatch([this](float, std::size_t size, std::size_t offset) {
            {
                const std::scoped_lock lock(mutex);
                // Assigned, not added up, because the offset already counts what came before: a
                // batch of 4096 at offset 8192 makes 12288.
                recorded = offset + size;
            }
            // Notifies after the lock is released, so the woken test does not at once block on the
            // mutex.
            grown.notify_all();
        });
    }

    void start() { startRecording(*recorder, main, clock); }

    void TearDown() override
    {
        // The batch callback uses the mutex and the condition variable, which are declared after
        // the recorder and would be destroyed before it. Letting go of the recorder here reverses
        // that order.
        recorder.reset();
        std::filesystem::remove(pipePath);
    }

    // False when the recording did not reach `count` samples within a generous bound.
    bool awaitRecorded(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting as well, so a batch that arrived earlier is not
        // missed.
        return grown.wait_for(lock, std::chrono::seconds(20), [&] { return recorded >= count; });
    }

    // Runs main-thread work until `done()`, bounded so a lost event fails instead of hanging.
    bool runMainUntil(const std::function<bool()>& done)
    {
        std::atomic<bool> expired = false;
        // Its destructor requests a stop and joins, so when the condition is met early the
        // function returns without sitting out the 20 seconds.
        std::jthread watchdog([&](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is never true, so the wait ends either by time or by the stop request;
            // the second test tells the two apart.
            if (!cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) && !stop.stop_requested()) {
                expired = true;
                // The main executor may be asleep for want of work. An empty task wakes it, so
                // that it looks at `expired`.
                main.post([] {});
            }
        });
        main.runUntil([&] { return done() || expired; });
        // Asked again instead of returning success, since the loop may have ended because time ran
        // out.
        return done();
    }

    // The clip at 48 kHz, padded with silence to whole tap buffers plus one.
    static std::vector<float> clipAtPipeRate(const std::vector<float>& clip)
    {
        std::vector<float> samples = upsample(clip, 16000, pipeRate);
        // A clip of 2.5 tap buffers is padded to 4, one of exactly 2 also to 4. The silence pushes
        // the end of the speech through the tap and the resampler; without it the last samples
        // could stay behind.
        const std::size_t buffers = samples.size() / AudioRecorder::tapFrameCount + 2;
        samples.resize(buffers * AudioRecorder::tapFrameCount, 0.0f);
        return samples;
    }
};

TEST_F(PulseRecorderFixture, SpeechPlayedIntoTheSourceComesOutAt16kHzSampleForSample)
{
    const std::vector<float> clip = platform::WavFile::read(speechClip).samples;
    const std::vector<float> fed = clipAtPipeRate(clip);
    start();
    auto writer = feedPipe(pipePath, fed);
    // A third of the samples fed. The wait asks for 64 fewer, because the resampler keeps a few
    // back until more input comes and the full count might never be reached.
    const std::size_t due = fed.size() * 16000 / pipeRate;
    ASSERT_TRUE(awaitRecorded(due - 64)) << "recorded " << recorded << " of " << due;
    writer.join();
    const std::vector<float> samples = recorder->stopRecording();

    // Nothing repeated (the recording would run long) and nothing lost (short): only the
    // resampler's look-ahead is outstanding.
    EXPECT_LE(samples.size(), due);
    EXPECT_GE(samples.size(), due - 64);
    ASSERT_GE(samples.size(), clip.size());
    // Correlation and not equality, as the clip has been resampled up and down again. A shift of
    // the recording against the clip would lower it.
    EXPECT_GT(correlation(std::span(samples).first(clip.size()), clip), 0.999);
    // Tap by tap, so a slip at any boundary shows where it happened.
    const std::size_t tapSamples = AudioRecorder::tapFrameCount * 16000 / pipeRate;
    for (std::size_t at = 0; at + tapSamples <= clip.size(); at += tapSamples) {
        const auto recordedPart = std::span(samples).subspan(at, tapSamples);
        const auto clipPart = std::span(clip).subspan(at, tapSamples);
        // Compares by magnitude but returns the signed sample, hence the second fabs below.
        const float loudest = *std::max_element(clipPart.begin(), clipPart.end(),
                                                [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        // Near silence is left out, because there rounding and resampling noise outweigh the
        // speech and the correlation says little.
        if (std::fabs(loudest) < 0.01f) continue;
        EXPECT_GT(correlation(recordedPart, clipPart), 0.99) << "samples " << at << " to " << at + tapSamples;
    }
}

TEST_F(PulseRecorderFixture, RecordingGoesOnWhenTheSourceVanishes)
{
    const std::vector<float> clip = platform::WavFile::read(speechClip).samples;
    const std::vector<float> fed = clipAtPipeRate(clip);
    const platform::LogCapture log;
    start();
    {
        // The block ends the writer before the source it feeds is unloaded.
        auto writer = feedPipe(pipePath, fed);
        ASSERT_TRUE(awaitRecorded(fed.size() * 16000 / pipeRate - 64));
    }
    // Taken while the source still exists, as the reference for the comparison after the loss.
    const std::vector<float> before = recorder->snapshotSamples(0, static_cast<std::int64_t>(clip.size()));
    ASSERT_EQ(before.size(), clip.size());

    ASSERT_EQ(server->pactl({"unload-module", "module-pipe-source"}), 0);
    // The loss is handled on the main executor, so waiting without running it would never see the
    // repair.
    ASSERT_TRUE(runMainUntil([&] { return log.contains("configurationChange recovered engineRunning=true"); }));
    EXPECT_TRUE(recorder->recording());
    EXPECT_TRUE(recorder->engineActive());
    const std::vector<float> samples = recorder->stopRecording();
    ASSERT_GE(samples.size(), clip.size());
    // Equality, unlike the comparisons with the clip: these are the same stored samples read
    // twice, and the repair must not touch them.
    EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(clip.size())), before)
        << "what was recorded before the loss is kept";
}

// The default input is a Bluetooth headset and the machine has its own microphone (here the pipe,
// labelled as the built-in sound chip): the recording warms up and captures the built-in one.
struct PulseRoutingFixture : PulseRecorderFixture {
    void SetUp() override
    {
        startServer("device.bus=pci device.form_factor=internal device.description=Internal",
                    {"module-null-sink sink_name=headset rate=16000 channels=1 channel_map=mono",
                     "module-remap-source master=headset.monitor source_name=headsetmic channels=1 channel_map=mono "
                     "source_properties='device.bus=bluetooth device.description=Headset'"},
                    "headsetmic");
    }
};

TEST_F(PulseRoutingFixture, ABluetoothDefaultIsWarmedUpAndRecordedFromTheBuiltInMicrophone)
{
    // Keeps the argument of every call, so the comparison further down proves both a single
    // announcement and its cause.
    std::vector<bool> ready;
    recorder->setOnWarmupReady([&](bool timedOut) { ready.push_back(timedOut); });
    start(); // the first recording only activates the engine
    recorder->stopRecording();
    main.runUntilIdle();

    const platform::LogCapture log;
    start();
    EXPECT_TRUE(recorder->isWarmingUp());
    EXPECT_TRUE(log.contains("inputDevice name=Headset transport=Bluetooth"));
    // A second view of the same server, which reports the default as the server holds it and not
    // as the recorder remembers it.
    platform::PulseAudioHardware hardware(connection);
    EXPECT_EQ(hardware.name(hardware.defaultInputDevice().value()).value(), "Headset") << "the default is left alone";

    // Moves the wall clock past the shortest warm-up, so the speech fed next may end it. The clock
    // stands still otherwise, so the warm-up cannot run out by time.
    clock.setWallNow(clock.wallNow() + AudioRecorder::warmupMin);
    const std::vector<float> clip = platform::WavFile::read(speechClip).samples;
    const std::vector<float> fed = clipAtPipeRate(clip);
    auto writer = feedPipe(pipePath, fed);
    ASSERT_TRUE(awaitRecorded(clip.size()));
    // The announcement comes through the main executor, so it can still be outstanding when enough
    // samples are recorded.
    ASSERT_TRUE(runMainUntil([&] { return !ready.empty(); }));
    EXPECT_EQ(ready, std::vector<bool>{false}) << "ended by signal, not by time";
    writer.join();
    const std::vector<float> samples = recorder->stopRecording();
    ASSERT_GE(samples.size(), clip.size());
    // The comparison starts at sample 0, so dropping the buffer that ended the warm-up would shift
    // the speech and fail it.
    EXPECT_GT(correlation(std::span(samples).first(clip.size()), clip), 0.999) << "the buffer that ended it is kept";
}

// The machine's own microphone and a Bluetooth headset (both silent), and a USB microphone (the
// pipe); the headset is the default input.
struct PulseHeadsetAndUsbFixture : PulseRecorderFixture {
    void SetUp() override
    {
        startServer("device.bus=usb device.description=USB",
                    {"module-null-sink sink_name=internal rate=16000 channels=1 channel_map=mono",
                     "module-remap-source master=internal.monitor source_name=internalmic channels=1 "
                     "channel_map=mono source_properties='device.bus=pci device.form_factor=internal "
                     "device.description=Internal'",
                     "module-null-sink sink_name=headset rate=16000 channels=1 channel_map=mono",
                     "module-remap-source master=headset.monitor source_name=headsetmic channels=1 channel_map=mono "
                     "source_properties='device.bus=bluetooth device.description=Headset'"},
                    "headsetmic");
    }
};

TEST_F(PulseHeadsetAndUsbFixture, AMicrophonePickedAfterABluetoothRecordingIsTheOneRecorded)
{
    start(); // the first recording only activates the engine
    recorder->stopRecording();
    start(); // on the headset, moved to the built-in microphone
    EXPECT_TRUE(recorder->isWarmingUp());
    recorder->stopRecording();
    // Works off changes left from the two recordings before the log is captured, so that their
    // repairs are not mistaken for the one awaited below.
    main.runUntilIdle();

    const platform::LogCapture log;
    ASSERT_EQ(server->pactl({"set-default-source", "pipemic"}), 0);
    // The new default has to reach the engine before the next start, which would otherwise race
    // with the repair.
    ASSERT_TRUE(runMainUntil([&] { return log.contains("configurationChange recovered engineRunning=true"); }))
        << "the engine follows the default again, so the server moves it";
    start();
    EXPECT_FALSE(recorder->isWarmingUp());
    const std::vector<float> clip = platform::WavFile::read(speechClip).samples;
    auto writer = feedPipe(pipePath, clipAtPipeRate(clip));
    ASSERT_TRUE(awaitRecorded(clip.size()));
    writer.join();
    const std::vector<float> samples = recorder->stopRecording();
    ASSERT_GE(samples.size(), clip.size());
    // The pipe is the only source here that carries sound, so a match with the clip proves which
    // microphone was recorded.
    EXPECT_GT(correlation(std::span(samples).first(clip.size()), clip), 0.999) << "recorded from the USB microphone";
}

TEST(AudioRecorderWithoutServer, StartFailsAtOnceWithTheServersOwnError)
{
    const platform::TemporaryDirectory folder("pulse-none");
    // Names a socket in a fresh, empty folder, so no server can be listening there.
    auto connection = std::make_shared<platform::PulseAudioConnection>("unix:" + (folder / "native").string());
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    auto recorder =
        AudioRecorder::make({.engine = std::make_unique<platform::PulseAudioInputEngine>(connection, center),
                             .hardware = std::make_shared<platform::PulseAudioHardware>(connection),
                             .clock = clock,
                             .mainExecutor = main,
                             .captureExecutor = platform::InlineExecutor::shared(),
                             .notificationCenter = center});
    // Catches by hand because both the code and the text of the error are checked.
    try {
        startRecording(*recorder, main, clock);
        ADD_FAILURE() << "no server, yet started";
    } catch (const platform::AudioEngineError& error) {
        EXPECT_EQ(error.code(), PA_ERR_CONNECTIONREFUSED);
        EXPECT_STREQ(error.what(), "PulseAudio: Connection refused");
    }
    EXPECT_FALSE(recorder->recording());
    // Unlike an engine that fails to start, which is tried again after a pause, an unreachable
    // server must end the attempt with no timer left on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no retry pauses: the input was unreachable before any start";
}

} // namespace
} // namespace tarnwell::test
