/*
 * Plays a speech clip through a named pipe into a private PulseAudio server and checks that a live
 * recording returns the same sound. The server must be running, with the pipe as its default
 * source and PULSE_SERVER pointing to it, before the processor starts. A writer feeds the pipe
 * while the recording callback counts samples, and the test waits on that count before it stops
 * and compares.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/tests/Support/SpeechClips.hpp"
#include "TestSupport/Correlation.hpp"
#include "TestSupport/FeedPipe.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TestSupport/ScopedEnvironment.hpp"

namespace quillon {
namespace {

using platform::testing::correlation;
using platform::testing::PulseAudioTestServer;

// A processor made without a capture system records the desktop's default source: here a private
// server whose default is a 16 kHz pipe the test writes.
TEST(AudioProcessorOnPulseAudio, TheDefaultProcessorRecordsTheServersDefaultSource)
{
    if (!testing::speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    // The process id keeps test runs at the same time from sharing a pipe.
    const std::string pipe =
        (std::filesystem::temp_directory_path() / ("processor-pipe-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(pipe);
    PulseAudioTestServer server(
        {"module-pipe-source source_name=pipemic file=" + pipe + " format=float32le rate=16000 channels=1"});
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "pipemic"}), 0);
    // The usual server lookup finds the private server.
    testsupport::ScopedEnvironment lookup;
    lookup.set("PULSE_SERVER", server.serverString());

    const std::vector<float> clip = testing::speechClip();
    // These outlive the processor, which is destroyed at the end of the inner block, because its
    // callback refers to them.
    std::mutex mutex;
    std::condition_variable grown;
    std::size_t recorded = 0;
    {
        AudioProcessor processor;
        processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& buffer) {
            {
                const std::scoped_lock lock(mutex);
                recorded += buffer.size();
            }
            grown.notify_all();
        });
        std::vector<float> fed = clip;
        // Two buffers of trailing silence push the clip's last samples through, since a partly
        // filled buffer may not be delivered.
        fed.resize(fed.size() + 2 * static_cast<std::size_t>(processor.minBufferLength()), 0.0f);
        auto writer = platform::testing::feedPipe(pipe, fed);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(grown.wait_for(lock, std::chrono::seconds(20), [&] { return recorded >= clip.size(); }))
                << "recorded " << recorded << " of " << clip.size();
        }
        writer.join();
        processor.stopRecording();

        const std::vector<float> samples = processor.audioSamples();
        ASSERT_GE(samples.size(), clip.size());
        // Correlation tolerates small differences in sample values but not a shifted or broken
        // recording.
        EXPECT_GT(correlation(std::span(samples).first(clip.size()), clip), 0.999);
    }
    std::filesystem::remove(pipe);
}

} // namespace
} // namespace quillon
