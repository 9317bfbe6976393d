/*
 * Checks the warm-up gate that holds back the first buffers of a recording on a wireless or
 * aggregate input. WarmupFixture brings a recorder into that state, and the tests feed it buffers
 * while moving two kinds of time: the wall clock, which tells how old the warm-up is when a buffer
 * arrives, and the timers, which fire only when the clock is advanced. The gate opens on a signal,
 * on a buffer arriving at the limit or on the timer, and reports once through the ready callback.
 * Stopping the recorder ends the warm-up without a report.
 */
#include "RecorderFixture.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// A recorder whose default input has become the Bluetooth headset after a first recording on
// the built-in microphone, which has since gone (so nothing reroutes), started again.
struct WarmupFixture : RecorderFixture {
    std::vector<bool> ready; // timed-out flags, in order

    // The callback is registered before the first start so that no report is missed. runUntilIdle
    // lets work posted by the device changes finish before the second start, which is the one that
    // warms up.
    WarmupFixture()
    {
        recorder->setOnWarmupReady([this](bool timedOut) { ready.push_back(timedOut); });
        recordOnce();
        hardware->removeDevice(builtInMic);
        hardware->changeDefaultInputDevice(headset);
        main.runUntilIdle();
        start();
    }

    // Moves the wall clock only, so the warm-up timer stays pending.
    void wallForward(std::chrono::milliseconds delta) { clock.setWallNow(clock.wallNow() + delta); }
    // The headset runs at 16 kHz, which the recorder keeps as it is, so each accepted push adds
    // exactly 1024 samples.
    bool push(float amplitude) { return engine->pushSamples(std::vector<float>(1024, amplitude)); }
};

TEST(AudioRecorderWarmup, BluetoothInputDropsBuffersUntilSignalAfter150ms)
{
    WarmupFixture f;
    ASSERT_TRUE(f.recorder->isWarmingUp());

    struct Step {
        const char* reason;
        std::chrono::milliseconds wallAdvance;
        float amplitude;
        bool endsWarmup;
    };
    // The advances add up to 0, 149, 150, 150 and 200 ms after the start. Before 150 ms even a
    // loud buffer is dropped; from then on the amplitude has to exceed 1e-6, so 1e-6 itself still
    // counts as noise and 2e-6 opens the gate.
    const Step steps[] = {
        {"loud but too early", 0ms, 0.5f, false},         {"still too early at 149 ms", 149ms, 0.5f, false},
        {"exact digital silence", 1ms, 0.0f, false},      {"noise floor at the epsilon", 0ms, 1e-6f, false},
        {"first signal after 150 ms", 50ms, 2e-6f, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reason);
        f.wallForward(step.wallAdvance);
        f.push(step.amplitude);
        EXPECT_EQ(f.recorder->isWarmingUp(), !step.endsWarmup);
        EXPECT_EQ(f.recorder->snapshotSamples(0, 1024).size(), step.endsWarmup ? 1024u : 0u)
            << "the buffer that ends the warm-up is kept";
    }
    EXPECT_TRUE(f.ready.empty()) << "the callback runs on the main thread";
    f.main.runUntilIdle();
    EXPECT_EQ(f.ready, std::vector<bool>{false});

    f.push(0.1f);
    f.clock.advance(AudioRecorder::warmupTimeout);
    EXPECT_EQ(f.ready, std::vector<bool>{false}) << "exactly once: the timer finds the gate open";
    // 2048 is the buffer that opened the gate plus the one at 0.1; the four dropped buffers leave
    // nothing behind.
    EXPECT_EQ(f.recorder->stopRecording().size(), 2048u);
}

TEST(AudioRecorderWarmup, SilenceUntil3000msEndsTheWarmupTimedOutWithThatBuffer)
{
    WarmupFixture f;
    // Only the wall clock moves, so the arriving buffer and not the timer makes the decision. The
    // one at 2999 ms is dropped and the one at 3000 ms is kept, which gives 1024 samples at the
    // stop.
    f.wallForward(2999ms);
    f.push(0.0f);
    EXPECT_TRUE(f.recorder->isWarmingUp());
    f.wallForward(1ms);
    f.push(0.0f);
    EXPECT_FALSE(f.recorder->isWarmingUp());
    f.main.runUntilIdle();
    EXPECT_EQ(f.ready, std::vector<bool>{true});
    EXPECT_EQ(f.recorder->stopRecording().size(), 1024u);
}

TEST(AudioRecorderWarmup, TimerEndsAWarmupThatReceivesNoBuffers)
{
    WarmupFixture f;
    // With no buffer to look at the time, the timer has to end the warm-up by itself, at the full
    // time-out and not 1 ms earlier.
    f.clock.advance(AudioRecorder::warmupTimeout - 1ms);
    EXPECT_TRUE(f.ready.empty());
    f.clock.advance(1ms);
    EXPECT_EQ(f.ready, std::vector<bool>{true});
    EXPECT_FALSE(f.recorder->isWarmingUp());
    f.push(0.0f);
    EXPECT_EQ(f.recorder->stopRecording().size(), 1024u) << "collecting after the time-out";
}

TEST(AudioRecorderWarmup, StoppingDuringTheWarmupCancelsIt)
{
    WarmupFixture f;
    // Loud, but it arrives at 0 ms and is dropped, so the stop has nothing to return.
    f.push(0.5f);
    EXPECT_TRUE(f.recorder->stopRecording().empty());
    f.clock.advance(AudioRecorder::warmupTimeout * 2);
    f.main.runUntilIdle();
    EXPECT_TRUE(f.ready.empty());
    EXPECT_FALSE(f.recorder->isWarmingUp());
}

TEST(AudioRecorderWarmup, OnlyWirelessAndAggregateInputsWarmUpAndNeverOnTheFirstRecording)
{
    struct Row {
        const char* reason;
        std::uint32_t transport;
        bool warms;
    };
    const Row rows[] = {
        {"Bluetooth", Transport::bluetooth, true},    {"Bluetooth LE", Transport::bluetoothLE, true},
        {"aggregate", Transport::aggregate, true},    {"USB", Transport::usb, false},
        {"virtual", Transport::virtualDevice, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RecorderFixture f;
        // With no built-in microphone to reroute to, the input under test stays in use and its
        // transport alone decides.
        f.hardware->removeDevice(builtInMic);
        f.hardware->addDevice(
            {.id = headset, .name = "Input", .transportType = row.transport, .format = monoFloat(16000)});
        f.hardware->changeDefaultInputDevice(headset);
        f.main.runUntilIdle();
        bool called = false;
        f.recorder->setOnWarmupReady([&](bool) { called = true; });
        f.start();
        EXPECT_FALSE(f.recorder->isWarmingUp()) << "the first recording only activates";
        f.recorder->stopRecording();
        f.start();
        EXPECT_EQ(f.recorder->isWarmingUp(), row.warms);
        // The whole time-out runs for inputs that do not warm up as well, so a timer started for
        // them by mistake would show in `called`.
        f.clock.advance(AudioRecorder::warmupTimeout);
        EXPECT_EQ(called, row.warms) << "no callback without a warm-up";
    }
}

} // namespace
} // namespace tarnwell::test
