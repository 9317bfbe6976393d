/*
 * Checks how the recorder repairs its pipeline when the input device or the engine's configuration
 * changes, before, during and after recordings. A change is posted by the fixture's hardware or
 * engine and handled when the test runs the main executor; later attempts wait on the manual
 * clock, so the test decides when they happen. What happened is read from the log as well as from
 * the engine's counters, so a LogCapture has to be in place before the change it is to observe.
 * Failures are queued on the engine ahead of time and used up by the attempts that follow.
 */
#include "RecorderFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// Counts messages, not matches: a message that holds the fragment twice counts once. It lets the
// tests tell one repair from two, which `contains` cannot.
std::size_t occurrences(const platform::LogCapture& log, std::string_view fragment)
{
    const auto messages = log.messages();
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.find(fragment) != std::string::npos;
    }));
}

TEST(AudioRecorderConfiguration, ARepairKeepsTheRecordingGoingOnTheNewPipeline)
{
    RecorderFixture f;
    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    EXPECT_EQ(f.engine->startCount(), 0) << "nothing to repair before the first activation";

    f.start();
    const std::vector<float> first = sine(4096, 16000);
    f.engine->pushSamples(first);
    const platform::LogCapture log;
    f.hardware->changeDefaultInputDevice(usbMic); // 48 kHz stereo
    f.main.runUntilIdle();
    EXPECT_TRUE(log.contains("configurationChange recovered engineRunning=true"));
    EXPECT_EQ(f.engine->tapFormat(), platform::AVAudioFormat::standard(48000, 2));
    EXPECT_TRUE(f.recorder->recording());
    // One second at 48 kHz adds nearly 16000 samples to the 4096 already there, up to 99 less for
    // the resampler.
    f.engine->pushSamples(sine(48000, 48000));
    const std::vector<float> samples = f.recorder->stopRecording();
    ASSERT_GT(samples.size(), 4096u + 15900u);
    // The part recorded before the change must come through the repair unaltered, as the first
    // samples of the same recording.
    EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 4096), first);
}

// A start sets capture up on the pool while the main thread goes on: a change meanwhile must not
// rebuild the pipeline under it, and is repaired once the start has ended.
TEST(AudioRecorderConfiguration, AChangeDuringAStartIsRepairedOnceTheStartHasEnded)
{
    // Runs its work only when told to, which lets the test hold a start halfway through its
    // set-up.
    platform::ManualExecutor pool;
    RecorderFixture f(16000, pool);
    // A start passes back and forth between the main thread and the pool, so one pass over each
    // may not finish it. The fixed number of rounds ends the loop even if the start never
    // completes.
    const auto settle = [&] {
        for (int round = 0; round < 10; ++round) {
            f.main.runUntilIdle();
            pool.runUntilIdle();
        }
    };
    // The first recording sets capture up; the next start reinstalls it.
    const auto first = platform::spawn(f.main, f.recorder->startRecording(), f.clock);
    settle();
    ASSERT_TRUE(first.isDone());
    first.get();
    f.recorder->stopRecording();
    const platform::LogCapture log;

    const auto start = platform::spawn(f.main, f.recorder->startRecording(), f.clock);
    // Runs the main thread alone, so the start gets as far as handing its set-up to the pool and
    // stays there.
    f.main.runUntilIdle();
    ASSERT_TRUE(f.recorder->starting()) << "the set-up waits for the pool";
    f.hardware->changeDefaultInputDevice(usbMic); // 48 kHz stereo
    f.main.runUntilIdle();
    EXPECT_EQ(occurrences(log, "configurationChange — engineWasRunning"), 0u) << "nothing repaired under the start";

    settle();
    ASSERT_TRUE(start.isDone());
    start.get();
    // Exactly one: the change was put off, neither lost nor repaired twice.
    EXPECT_EQ(occurrences(log, "configurationChange — engineWasRunning"), 1u);
    EXPECT_TRUE(log.contains("configurationChange recovered engineRunning=true"));
    EXPECT_EQ(f.engine->tapFormat(), platform::AVAudioFormat::standard(48000, 2));
    EXPECT_TRUE(f.recorder->recording());
}

TEST(AudioRecorderConfiguration, TheRecordersOwnDefaultSwitchesAreSkippedOnce)
{
    RecorderFixture f;
    f.recordOnce();
    // With no way to point the engine at a device, the recorder can only leave the headset by
    // switching the system's default input, and that posts a change of its own.
    f.engine->setCanSelectInputDevice(false); // lever 2 only
    const platform::LogCapture log;

    // The user picks the headset: the repair moves capture back to the built-in microphone by
    // switching the default, and the change that switch causes is not repaired again.
    f.hardware->changeDefaultInputDevice(headset);
    f.main.runUntilIdle();
    EXPECT_EQ(f.hardware->defaultInputDevice().value(), builtInMic);
    EXPECT_EQ(occurrences(log, "configurationChange — skipped (btRerouteInduced)"), 1u);
    // Skipping the induced change uses up the mark; if it stayed set, the next change made by the
    // user would be skipped too.
    EXPECT_FALSE(f.recorder->inputDeviceRouter().rerouteInduced());

    f.start();
    f.engine->pushSamples(sine(4096, 16000));
    EXPECT_EQ(f.recorder->stopRecording().size(), 4096u);
    EXPECT_EQ(f.hardware->defaultInputDevice().value(), headset) << "the user's choice is put back";
    f.main.runUntilIdle();
    // Putting the headset back at the stop was the recorder's own switch as well, so it adds the
    // second skip.
    EXPECT_EQ(occurrences(log, "configurationChange — skipped (btRerouteInduced)"), 2u);
    // Past the window no mark may be left, so the change posted next has to count as a real one.
    f.clock.advance(InputDeviceRouter::inducedChangeWindow);
    EXPECT_FALSE(f.recorder->inputDeviceRouter().rerouteInduced());
    const std::size_t repairs = occurrences(log, "configurationChange — engineWasRunning");
    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    EXPECT_EQ(occurrences(log, "configurationChange — engineWasRunning"), repairs + 1) << "a real change is repaired";
}

TEST(AudioRecorderConfiguration, AMissingFormatIsRetriedOnceAfterATenthOfASecond)
{
    RecorderFixture f;
    f.recordOnce();
    // The same microphone again, but without a format, as a device may look while it is being
    // reconfigured.
    f.hardware->addDevice({.id = builtInMic, .name = "Built-in Microphone", .transportType = Transport::builtIn});
    const platform::LogCapture log;
    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    EXPECT_TRUE(log.contains("E-1515 invalidInputFormat on configChange — scheduling retry"));
    EXPECT_FALSE(f.recorder->engineActive());
    // Stops one millisecond short and then takes that last step, which pins the retry to the delay
    // itself and not to some earlier moment.
    f.clock.advance(AudioRecorder::configurationRetryDelay - 1ms);
    EXPECT_FALSE(log.contains("E-1515 invalidInputFormat retry — attempting reinstall"));
    f.clock.advance(1ms);
    EXPECT_EQ(occurrences(log, "E-1515 invalidInputFormat retry — attempting reinstall"), 1u);
    EXPECT_TRUE(log.contains("E-1515 invalidInputFormat retry failed"));
    f.clock.advance(10s);
    EXPECT_EQ(occurrences(log, "E-1515 invalidInputFormat retry — attempting reinstall"), 1u) << "no second retry";

    f.hardware->addDevice({.id = builtInMic,
                           .name = "Built-in Microphone",
                           .transportType = Transport::builtIn,
                           .format = monoFloat(16000)});
    f.start();
    EXPECT_TRUE(f.recorder->recording()) << "the next start sets everything up again";
}

TEST(AudioRecorderConfiguration, ARefusedTapIsRetriedOnceAndRecovers)
{
    RecorderFixture f;
    f.recordOnce();
    const platform::LogCapture log;
    // Refuses one installation only, so the repair fails and its retry finds the engine willing
    // again.
    f.engine->failNextTapInstall("device is changing");
    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    EXPECT_TRUE(
        log.contains("E-1535 tapInstallFailed on configChange (reason: device is changing) — scheduling retry"));
    f.clock.advance(AudioRecorder::configurationRetryDelay);
    EXPECT_TRUE(log.contains("E-1535 retry recovered engineRunning=true"));
    EXPECT_TRUE(f.recorder->engineActive());
    EXPECT_TRUE(f.engine->hasTap());
}

TEST(AudioRecorderConfiguration, OtherRepairFailuresWaitForTheNextStart)
{
    RecorderFixture f;
    f.recordOnce();
    const platform::LogCapture log;
    // Three errors use up every attempt of a single repair; a fourth attempt would succeed and
    // hide the failure.
    f.engine->failNextStarts(std::deque<platform::AudioEngineError>(3, platform::AudioEngineError(6, "gone")));
    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    f.engine->postConfigurationChange(); // while the repair waits to try again
    f.main.runUntilIdle();
    // Three attempts have two pauses between them.
    f.clock.advance(2 * AudioRecorder::engineStartRetryPause);
    // The 1 is the start made by recordOnce. Had the second change begun its own repair, the count
    // would be higher.
    EXPECT_EQ(f.engine->startCount(), 1 + 3) << "one repair, three attempts";
    EXPECT_FALSE(f.recorder->engineActive());
    EXPECT_EQ(f.clock.pendingTimers(), 0u) << "no retry scheduled";
    // The queued errors are spent, so this start goes through and sets up what the repair could
    // not.
    f.start();
    EXPECT_TRUE(f.recorder->recording());
}

// A start that fails after the warm-up was decided must not leave the gate closed: the engine
// could come back through a repair and collect audio, and announce a warm-up, while idle.
TEST(AudioRecorderConfiguration, AFailedStartLeavesNoWarmupBehind)
{
    RecorderFixture f;
    f.recordOnce();
    // With the built-in microphone gone there is nothing to move to, so the start stays on the
    // headset and decides on a warm-up.
    f.hardware->removeDevice(builtInMic);
    f.hardware->changeDefaultInputDevice(headset);
    f.main.runUntilIdle();
    bool announced = false;
    f.recorder->setOnWarmupReady([&](bool) { announced = true; });
    // Enough errors for all attempts of the start, so that it throws after the warm-up was
    // decided.
    f.engine->failNextStarts(std::deque<platform::AudioEngineError>(3, platform::AudioEngineError(6, "gone")));
    EXPECT_THROW(f.start(), platform::AudioEngineError);
    EXPECT_FALSE(f.recorder->isWarmingUp());

    f.engine->postConfigurationChange();
    f.main.runUntilIdle();
    ASSERT_TRUE(f.recorder->engineActive());
    // Elapsed wall time and a loud buffer are what end a warm-up, so one left pending would
    // announce itself here.
    f.clock.setWallNow(f.clock.wallNow() + 1s);
    f.engine->pushSamples(std::vector<float>(4096, 0.5f));
    f.main.runUntilIdle();
    EXPECT_FALSE(announced);
    // Asking for one sample is enough: a single collected buffer would make this slice non-empty.
    EXPECT_TRUE(f.recorder->snapshotSamples(0, 1).empty()) << "nothing collected while idle";
}

TEST(AudioRecorderConfiguration, ABluetoothStartWarmsUpAndCapturesFromTheBuiltInMicrophone)
{
    RecorderFixture f(48000);
    f.recordOnce();
    f.hardware->changeDefaultInputDevice(headset);
    f.main.runUntilIdle(); // the repair pins the engine to the built-in microphone; the start sees past it
    f.start();
    EXPECT_TRUE(f.recorder->isWarmingUp()) << "decided on the headset, before the reroute";
    // The engine is pointed at the microphone directly, so unlike a switch of the default this
    // posts nothing that has to be skipped.
    EXPECT_EQ(f.engine->inputDevice().value(), builtInMic);
    EXPECT_EQ(f.engine->tapFormat(), monoFloat(48000));
    EXPECT_EQ(f.hardware->defaultInputDevice().value(), headset) << "lever 1 leaves the default alone";
}

// The move to the built-in microphone is for one recording: afterwards capture follows the
// default input again, so a microphone the user picks later is the one recorded.
TEST(AudioRecorderConfiguration, TheMoveOffABluetoothInputLastsOneRecording)
{
    RecorderFixture f(48000);
    f.recordOnce();
    f.hardware->changeDefaultInputDevice(headset);
    f.main.runUntilIdle();
    f.start();
    ASSERT_EQ(f.engine->inputDevice().value(), builtInMic);
    f.recorder->stopRecording();
    // Without a pin the engine reports the default input, which is still the headset.
    EXPECT_EQ(f.engine->inputDevice().value(), headset) << "the pin is undone when the recording ends";

    f.hardware->changeDefaultInputDevice(usbMic);
    f.main.runUntilIdle();
    // Had the pin outlived the first recording, this start would capture from the built-in
    // microphone in mono, whatever the default.
    f.start();
    EXPECT_FALSE(f.recorder->isWarmingUp());
    EXPECT_EQ(f.engine->inputDevice().value(), usbMic);
    EXPECT_EQ(f.engine->tapFormat(), platform::AVAudioFormat::standard(48000, 2)) << "captured from the USB microphone";
}

} // namespace
} // namespace tarnwell::test
