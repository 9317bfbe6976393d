/*
 * Runs the PulseAudio input engine and device list against a private server whose sources the test
 * controls. The fixture starts the server, opens the connection and counts configuration change
 * notifications, while TapCollector gathers the captured audio. Both are filled from other
 * threads, so each pairs a mutex with a condition variable and the tests wait on them with a time
 * limit. A typical test picks a device, installs a tap, starts the engine, disturbs the server and
 * then checks what the engine reports. The final test uses no server at all.
 */
#include "Platform/Audio/AudioTransportType.hpp"
#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "TestSupport/FeedPipe.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::testing {
namespace {

// A private server with a 16 kHz float pipe source ("Pipe") whose content the test writes, and
// two null-sink monitors remapped to sources that look like a Bluetooth headset and the
// machine's own microphone.
struct PulseFixture : ::testing::Test {
    std::unique_ptr<PulseAudioTestServer> server;
    std::shared_ptr<PulseAudioConnection> connection;
    NotificationCenter center;
    NotificationCenter::Observation observation;
    // Guards configurationChanges, which the notification callback writes while the test reads it.
    std::mutex changesMutex;
    std::condition_variable changed;
    int configurationChanges = 0;

    // The process ID in the pipe's path keeps test processes running side by side apart, and a
    // leftover file is removed before the server is told to use that path. When the server cannot
    // be used, the skip returns early and connection stays null, which is fine because the test
    // body does not run.
    void SetUp() override
    {
        pipePath = (std::filesystem::temp_directory_path() / ("pipemic-" + std::to_string(::getpid()))).string();
        std::filesystem::remove(pipePath);
        server = std::make_unique<PulseAudioTestServer>(std::vector<std::string>{
            "module-pipe-source source_name=pipemic file=" + pipePath +
                " format=float32le rate=16000 channels=1 source_properties=device.description=Pipe",
            "module-null-sink sink_name=headset rate=16000 channels=1 channel_map=mono",
            "module-remap-source master=headset.monitor source_name=headsetmic channels=1 channel_map=mono "
            "source_properties='device.bus=bluetooth device.description=Headset'",
            "module-null-sink sink_name=internal rate=48000 channels=1 channel_map=mono",
            "module-remap-source master=internal.monitor source_name=internalmic channels=1 channel_map=mono "
            "source_properties='device.bus=pci device.form_factor=internal device.description=Internal'",
        });
        if (server->skipReason()) GTEST_SKIP() << *server->skipReason();
        connection = std::make_shared<PulseAudioConnection>(server->serverString());
        observation = center.addObserver(std::string(AudioInputEngine::configurationChangeNotification),
                                         [this](const Notification&) {
                                             const std::scoped_lock lock(changesMutex);
                                             ++configurationChanges;
                                             changed.notify_all();
                                         });
    }

    void TearDown() override { std::filesystem::remove(pipePath); }

    // Taken before the action that should cause a change and then passed to
    // awaitConfigurationChange. If the count is 1 here and the change arrives before the wait
    // begins, it is already 2 and the wait returns at once, so no notification is missed.
    int changesSoFar()
    {
        const std::scoped_lock lock(changesMutex);
        return configurationChanges;
    }

    // Whether a configuration change beyond the first `seen` arrives (from the server's thread).
    bool awaitConfigurationChange(int seen)
    {
        std::unique_lock lock(changesMutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return configurationChanges > seen; });
    }

    // Matches the description given in source_properties, such as Pipe, and not the source_name.
    // Without a match the result is noAudioDevice.
    AudioDeviceID deviceNamed(PulseAudioHardware& hardware, const std::string& name)
    {
        const auto devices = hardware.devices();
        for (const AudioDeviceID device : devices.value()) {
            if (hardware.name(device).value() == name) return device;
        }
        return noAudioDevice;
    }

    std::string pipePath;
};

// Collects tap buffers on the tap thread and lets the test wait for a number of frames.
struct TapCollector {
    std::mutex mutex;
    std::condition_variable grown;
    std::vector<float> samples;
    std::size_t buffers = 0;
    std::uint32_t largestBuffer = 0;

    AudioInputEngine::TapBlock block()
    {
        return [this](const std::shared_ptr<const AVAudioPCMBuffer>& buffer) {
            const auto channel = buffer->floatChannelData(0).first(buffer->frameLength());
            {
                const std::scoped_lock lock(mutex);
                samples.insert(samples.end(), channel.begin(), channel.end());
                ++buffers;
                largestBuffer = std::max(largestBuffer, buffer->frameLength());
            }
            // Notified after the lock is released, so the woken test can take the mutex at once.
            grown.notify_all();
        };
    }

    // False when the server delivered too little for too long (a broken pipeline).
    bool awaitFrames(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return grown.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; });
    }
};

// The two sines together repeat only after about 62800 samples, far more than the 21480 the pipe
// test asks for, so a block that is lost, doubled or out of order does not match by chance.
std::vector<float> speechLike(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(0.013 * double(i)) * std::sin(0.0007 * double(i)));
    }
    return samples;
}

TEST_F(PulseFixture, HardwareListsSourcesWithTransportsFromTheirProperties)
{
    PulseAudioHardware hardware(connection);
    const auto devices = hardware.devices();
    ASSERT_TRUE(devices.ok());
    std::map<std::string, std::uint32_t> transports;
    for (const AudioDeviceID device : devices.value()) {
        // Sources with the same description share one entry, and the last one listed wins. Looking
        // up a name that was not listed gives 0.
        transports[hardware.name(device).value()] = hardware.transportType(device).value();
        EXPECT_EQ(hardware.inputChannelCount(device).value(), 1u);
    }
    EXPECT_EQ(transports["Headset"], AudioTransportType::bluetooth);
    EXPECT_EQ(transports["Internal"], AudioTransportType::builtIn);
    EXPECT_EQ(transports["Pipe"], AudioTransportType::virtualDevice) << "no bus: a virtual device";
    EXPECT_EQ(transports["Monitor of Null Output"], AudioTransportType::virtualDevice) << "a sink's monitor";

    const AudioDeviceID internal = deviceNamed(hardware, "Internal");
    // The default is set by device ID and read back through the same hardware object, which shows
    // that the server accepted the change.
    ASSERT_EQ(hardware.setDefaultInputDevice(internal), audioNoError);
    EXPECT_EQ(hardware.defaultInputDevice().value(), internal);
    EXPECT_NE(hardware.name(999).status(), audioNoError) << "no such device";
}

TEST_F(PulseFixture, PipeContentReachesTheTapBitForBitInFullBuffers)
{
    PulseAudioHardware hardware(connection);
    PulseAudioInputEngine engine(connection, center);
    ASSERT_EQ(engine.setInputDevice(deviceNamed(hardware, "Pipe")), audioNoError);
    ASSERT_EQ(engine.inputFormat(0), AVAudioFormat::standard(16000, 1));
    TapCollector tap;
    ASSERT_FALSE(engine.installTap(0, 4096, *AVAudioFormat::standard(16000, 1), tap.block()));
    // installTap and start return an optional error, so false means success.
    ASSERT_FALSE(engine.start());
    EXPECT_TRUE(engine.isRunning());

    const std::vector<float> content = speechLike(5 * 4096 + 1000);
    std::vector<float> padded = content;
    // The content is 5 * 4096 + 1000 = 21480 frames. Silence fills it up to 6 * 4096 = 24576, so
    // the last 1000 frames arrive in a full buffer too. Pipe, engine and tap share 16 kHz mono
    // float, so no conversion can alter a sample, and the comparison is exact.
    padded.resize(6 * 4096, 0.0f);
    auto writer = feedPipe(pipePath, padded);
    ASSERT_TRUE(tap.awaitFrames(padded.size()));
    engine.stop();
    // The collector's fields are shared with the tap thread, so they are read under its mutex even
    // after stop.
    const std::scoped_lock lock(tap.mutex);
    EXPECT_EQ(tap.buffers, 6u);
    EXPECT_EQ(tap.largestBuffer, 4096u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), tap.samples.begin())) << "nothing lost, repeated or changed";
}

TEST_F(PulseFixture, LosingAPinnedSourceStopsCaptureAndReportsIt)
{
    PulseAudioHardware hardware(connection);
    PulseAudioInputEngine engine(connection, center);
    const AudioDeviceID pipe = deviceNamed(hardware, "Pipe");
    ASSERT_EQ(engine.setInputDevice(pipe), audioNoError);
    TapCollector tap;
    ASSERT_FALSE(engine.installTap(0, 4096, *AVAudioFormat::standard(16000, 1), tap.block()));
    ASSERT_FALSE(engine.start());

    ASSERT_EQ(server->pactl({"unload-module", "module-pipe-source"}), 0);
    // The notification is awaited before the state is checked, because the loss of the source is
    // noticed on another thread. Losing a chosen device stops the engine and drops the choice, so
    // the next start uses the default source.
    ASSERT_TRUE(awaitConfigurationChange(0));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_NE(engine.inputDevice().value(), pipe) << "the engine follows the default again";
    EXPECT_FALSE(engine.start()) << "and starts on it";
    EXPECT_TRUE(engine.isRunning());
}

// No device is chosen here, so the engine follows the server's default. Unlike the loss of a
// chosen source, a change of default leaves a running engine running, now on the new source.
TEST_F(PulseFixture, ADefaultSourceChangeIsAConfigurationChange)
{
    PulseAudioHardware hardware(connection);
    PulseAudioInputEngine engine(connection, center);
    const AudioDeviceID headset = deviceNamed(hardware, "Headset");
    const AudioDeviceID internal = deviceNamed(hardware, "Internal");
    ASSERT_EQ(hardware.setDefaultInputDevice(internal), audioNoError);
    TapCollector tap;
    ASSERT_FALSE(engine.installTap(0, 4096, *AVAudioFormat::standard(16000, 1), tap.block()));
    ASSERT_FALSE(engine.start());
    // Counted after the start, so notifications from the earlier change to Internal do not satisfy
    // the wait below.
    const int seen = changesSoFar();
    ASSERT_EQ(hardware.setDefaultInputDevice(headset), audioNoError);
    ASSERT_TRUE(awaitConfigurationChange(seen));
    EXPECT_EQ(engine.inputDevice().value(), headset) << "the stream followed the default";
    EXPECT_TRUE(engine.isRunning());

    engine.stop();
    const int seenStopped = changesSoFar();
    ASSERT_EQ(hardware.setDefaultInputDevice(internal), audioNoError);
    ASSERT_TRUE(awaitConfigurationChange(seenStopped)) << "a stopped engine hears of it too";
    // Internal is fed by a sink at 48000 Hz and Headset by one at 16000 Hz, so the new rate proves
    // that the format was looked up again while the engine was stopped.
    EXPECT_EQ(engine.inputFormat(0), AVAudioFormat::standard(48000, 1)) << "the format of the new default";
}

TEST_F(PulseFixture, ALostServerStopsCaptureAndAStartAfterItsReturnReconnects)
{
    PulseAudioInputEngine engine(connection, center);
    TapCollector tap;
    ASSERT_FALSE(engine.installTap(0, 4096, *AVAudioFormat::standard(16000, 1), tap.block()));
    ASSERT_FALSE(engine.start());
    server->stop();
    ASSERT_TRUE(awaitConfigurationChange(0));
    EXPECT_FALSE(engine.isRunning());
    // Starting while the server is down has to fail with an error at once. The same engine,
    // connection and tap are used again after the restart, with nothing set up anew.
    const auto error = engine.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), PA_ERR_CONNECTIONREFUSED) << error->what();

    // The old pipe file is cleared away before the restart, as in SetUp, so that the pipe source
    // begins with a fresh one.
    std::filesystem::remove(pipePath);
    server->start();
    ASSERT_FALSE(server->skipReason());
    EXPECT_FALSE(engine.start()) << "a new connection replaces the failed one";
    EXPECT_TRUE(engine.isRunning());
}

// The socket path lies in a new temporary folder where no server listens. start reports the
// refusal as an error object, the hardware calls report it as a status with the same code, and
// inputFormat is simply empty.
TEST(PulseAudioWithoutServer, EveryCallFailsWithConnectionRefusedInsteadOfWaiting)
{
    const TemporaryDirectory folder("pulse-none");
    auto connection = std::make_shared<PulseAudioConnection>("unix:" + (folder / "native").string());
    NotificationCenter center;
    PulseAudioInputEngine engine(connection, center);
    PulseAudioHardware hardware(connection);
    const auto error = engine.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), PA_ERR_CONNECTIONREFUSED) << error->what();
    EXPECT_STREQ(error->what(), "PulseAudio: Connection refused");
    EXPECT_FALSE(engine.inputFormat(0).has_value());
    EXPECT_EQ(hardware.devices().status(), PA_ERR_CONNECTIONREFUSED);
    EXPECT_EQ(hardware.defaultInputDevice().status(), PA_ERR_CONNECTIONREFUSED);
}

} // namespace
} // namespace platform::testing
