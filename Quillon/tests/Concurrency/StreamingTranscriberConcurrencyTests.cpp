// The streaming transcriber with every thread it meets: its actor on a queue of its own, capture on
// the microphone's thread, passes on the shared pool and decoder progress from threads of the
// decoder's own, while the test reads the state. Only the 100 ms polls run on a manual clock.
#include "Quillon/Core/Audio/AudioStreamTranscriber.hpp"

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/tests/Pipeline/PipelineFakes.hpp"
#include "Quillon/tests/Support/FedMicrophone.hpp"

namespace quillon::testing {
namespace {

using State = AudioStreamTranscriber::State;

constexpr std::size_t kTapFrames = 1600;
constexpr std::size_t kBuffers = 60; // 6 s

TEST(StreamingTranscriberConcurrency, OtherThreadsOnlyHandWorkToTheActor)
{
    Pipeline pipeline;
    pipeline.textDecoder->callbackFromThreads = true;
    FedMicrophone fed;
    const auto& engine = fed.engine;
    const auto& processor = fed.processor;

    std::atomic<std::size_t> changes{0};
    platform::SerialExecutor actor;
    platform::ManualClock clock;
    auto transcriber = AudioStreamTranscriber::make(
        pipeline.audioEncoder, pipeline.featureExtractor, pipeline.segmentSeeker, pipeline.textDecoder,
        fixtureTokenizer(), processor, DecodingOptions{.language = "en"}, 0,
        AudioStreamTranscriber::defaultSilenceThreshold, AudioStreamTranscriber::defaultCompressionCheckWindow,
        /*useVAD=*/false, [&](const State&, const State&) { ++changes; }, &actor, platform::ThreadPool::shared());
    auto run = platform::spawn(actor, transcriber->startStreamTranscription(), clock);
    clock.waitForPendingTimers(1);

    std::atomic<bool> spoken{false};
    std::jthread microphone([&] {
        std::vector<float> buffer(kTapFrames);
        for (std::size_t b = 0; b < kBuffers; ++b) {
            for (std::size_t i = 0; i < kTapFrames; ++i)
                buffer[i] = 0.2f * std::sin(0.01f * static_cast<float>(b * kTapFrames + i));
            engine->pushSamples(buffer);
        }
        spoken = true;
    });
    // Polls while the microphone talks and until no more than a second is left for a pass.
    constexpr auto total = static_cast<std::int64_t>(kBuffers * kTapFrames);
    while (!spoken || total - transcriber->state().lastBufferSize > 16000) {
        ASSERT_LE(transcriber->state().lastBufferSize, total);
        clock.waitForPendingTimers(1);
        clock.advance(AudioStreamTranscriber::pollInterval);
    }
    microphone.join();

    auto stopping = platform::spawn(actor, transcriber->stopStreamTranscription(), clock);
    stopping.get();
    // A pass in flight ends the loop by itself; an idle loop ends at its next poll.
    while (!run.isDone()) {
        if (clock.pendingTimers() > 0) {
            clock.advance(AudioStreamTranscriber::pollInterval);
        } else {
            std::this_thread::yield();
        }
    }
    run.get();
    pipeline.textDecoder->callbackThreads.clear(); // late progress reports end before the actor goes

    const State last = transcriber->state();
    EXPECT_FALSE(last.isRecording);
    EXPECT_FALSE(last.confirmedSegments.empty());
    EXPECT_TRUE(last.unconfirmedSegments.empty());
    EXPECT_GT(changes.load(), kBuffers) << "at least one report a captured buffer";
}

} // namespace
} // namespace quillon::testing
