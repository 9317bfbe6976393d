#include "../App/DictationFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnwell::test {
namespace {

// The microphone keeps delivering on its own thread while the main executor stops the recording,
// hands segments over and finishes the dictation: one paste, one record, whatever the interleaving.
TEST(DictationCaptureStressTest, CaptureThreadFeedsWhileTheMainExecutorFinishes)
{
    for (int round = 0; round < 5; ++round) {
        DictationFixture f;
        f.defaults.set(DictationManager::aplusEnabledKey, true);
        f.press();

        std::atomic<int> delivered{0};
        std::atomic<bool> stop{false};
        std::jthread microphone([&] {
            // Speech and pauses in 0.1 s buffers, until told to stop.
            for (int i = 0; !stop.load(); ++i) {
                std::vector<float> buffer = tone(1600);
                if (i % 16 >= 10) {
                    std::fill(buffer.begin(), buffer.end(), 0.0f);
                }
                f.microphoneEngine->pushSamples(buffer);
                delivered.fetch_add(1);
                f.main.post([] {}); // wakes the main loop to look at the count
            }
        });
        f.main.runUntil([&] { return delivered.load() >= 60 + round * 10; });
        f.release();
        f.main.runUntil([&] { return delivered.load() >= 150; });
        stop = true;
        microphone.join();
        f.advance(60s);

        EXPECT_EQ(f.keystrokes(), 1u);
        EXPECT_EQ(f.records().size(), 1u);
        EXPECT_EQ(f.hud().kind, DictationHUDState::Case::hidden);
    }
}

} // namespace
} // namespace tarnwell::test
