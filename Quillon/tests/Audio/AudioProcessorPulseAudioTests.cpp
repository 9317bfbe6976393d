#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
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

namespace quillon {
namespace {

using platform::testing::correlation;
using platform::testing::PulseAudioTestServer;

// Points the usual server lookup at a private server while alive.
class PulseServerVariable {
public:
    explicit PulseServerVariable(const std::string& server)
    {
        if (const char* saved = std::getenv("PULSE_SERVER")) saved_ = saved;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~PulseServerVariable() { saved_ ? ::setenv("PULSE_SERVER", saved_->c_str(), 1) : ::unsetenv("PULSE_SERVER"); }
    PulseServerVariable(const PulseServerVariable&) = delete;
    PulseServerVariable& operator=(const PulseServerVariable&) = delete;

private:
    std::optional<std::string> saved_;
};

// A processor made without a capture system records the desktop's default source: here a private
// server whose default is a 16 kHz pipe the test writes.
TEST(AudioProcessorOnPulseAudio, TheDefaultProcessorRecordsTheServersDefaultSource)
{
    if (!testing::speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const std::string pipe =
        (std::filesystem::temp_directory_path() / ("processor-pipe-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(pipe);
    PulseAudioTestServer server(
        {"module-pipe-source source_name=pipemic file=" + pipe + " format=float32le rate=16000 channels=1"});
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "pipemic"}), 0);
    const PulseServerVariable lookup(server.serverString());

    const std::vector<float> clip = testing::speechClip();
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
        EXPECT_GT(correlation(std::span(samples).first(clip.size()), clip), 0.999);
    }
    std::filesystem::remove(pipe);
}

} // namespace
} // namespace quillon
