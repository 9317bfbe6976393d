// Buffers handed in on a capture thread while other threads read what was recorded.
#include "Quillon/Core/Audio/AudioProcessor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillon {
namespace {

// Every buffer has 160 samples, so a size that is not a multiple of 160 would mean a reader saw a
// half-appended buffer.
TEST(RecordedBuffersConcurrency, ReadersSeeWholeBuffersOnly)
{
    constexpr std::size_t buffers = 300;
    constexpr std::size_t length = 160;
    AudioProcessor processor;
    std::atomic<std::size_t> handed{0};
    processor.setAudioBufferCallback([&](const std::vector<float>&) { ++handed; });
    std::atomic<bool> done{false};
    // Declared after everything it captures, so the thread is joined before those objects are
    // destroyed, even when a failed ASSERT leaves the test early.
    std::jthread capture([&] {
        for (std::size_t i = 0; i < buffers; ++i) processor.processBuffer(std::vector<float>(length, 0.1f));
        done = true;
    });
    std::size_t lastSamples = 0;
    while (!done) {
        const auto samples = processor.audioSamples();
        const auto energies = processor.relativeEnergy();
        ASSERT_EQ(samples.size() % length, 0u);
        // Nothing purges here, so the recording can only grow between reads.
        ASSERT_GE(samples.size(), lastSamples);
        ASSERT_LE(energies.size(), buffers);
        lastSamples = samples.size();
        processor.setRelativeEnergyWindow(20);
    }
    // The exact totals, 300 × 160 = 48000 samples, are checked once the writer has finished.
    capture.join();
    EXPECT_EQ(processor.audioSamples().size(), buffers * length);
    EXPECT_EQ(processor.audioEnergy().size(), buffers);
    EXPECT_EQ(handed.load(), buffers);
}

} // namespace
} // namespace quillon
