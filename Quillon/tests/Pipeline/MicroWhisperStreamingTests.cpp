// Live streaming with the engine's own stages, loaded by the facade from a generated micro
// Whisper model, over real speech captured through a test-fed microphone; the 100 ms polls run on
// a manual clock. The weights are random, so the words are nonsense; what must hold is when
// passes run and how their segments settle.
#include "Quillon/Core/Audio/AudioStreamTranscriber.hpp"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/tests/Facade/FacadeTestSupport.hpp"
#include "Quillon/tests/Support/FedMicrophone.hpp"
#include "Quillon/tests/Support/SpeechClips.hpp"

namespace quillon::testing {
namespace {

using State = AudioStreamTranscriber::State;

constexpr std::size_t kTapFrames = 1600; // 100 ms at 16 kHz

TEST(MicroWhisperStreaming, PassesFollowTheSpeechConfirmSettledSegmentsAndStopEndsTheRun)
{
    if (!speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    Quillon quillon(QuillonConfig{.modelFolder = MicroModel::shared().variantFolder.string(), .download = false});
    // Progress is reported on the test's executor, so a pass's updates arrive in order.
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    std::dynamic_pointer_cast<TextDecoder>(quillon.textDecoder())->progressExecutor = executor;

    FedMicrophone microphone;
    const auto& engine = microphone.engine;
    const auto& processor = microphone.processor;

    std::vector<State> states;
    auto transcriber = AudioStreamTranscriber::make(
        quillon.audioEncoder(), quillon.featureExtractor(), quillon.segmentSeeker(), quillon.textDecoder(),
        quillon.tokenizer(), processor, DecodingOptions{.language = "en", .temperatureFallbackCount = 0},
        /*requiredSegmentsForConfirmation=*/0, AudioStreamTranscriber::defaultSilenceThreshold,
        AudioStreamTranscriber::defaultCompressionCheckWindow, /*useVAD=*/true,
        [&](const State&, const State& after) { states.push_back(after); }, &executor, executor);
    auto run = platform::spawn(executor, transcriber->startStreamTranscription(), clock);
    executor.runUntilIdle();

    // The speaker talks in real time: one tap buffer every 100 ms.
    const std::vector<float> passage = speechPassage();
    for (std::size_t at = 0; at + kTapFrames <= passage.size(); at += kTapFrames) {
        ASSERT_TRUE(engine->pushSamples(std::span(passage).subspan(at, kTapFrames)));
        clock.advance(AudioStreamTranscriber::pollInterval);
    }
    auto stopping = platform::spawn(executor, transcriber->stopStreamTranscription(), clock);
    executor.runUntilIdle();
    clock.advance(AudioStreamTranscriber::pollInterval);
    ASSERT_TRUE(stopping.isDone());
    ASSERT_TRUE(run.isDone()) << "the loop ends at its next check after the stop";
    EXPECT_FALSE(engine->isRunning());

    // Each pass took more than a second of audio beyond the one before it.
    std::vector<std::int64_t> passStarts;
    for (const State& state : states) {
        if (passStarts.empty() ? state.lastBufferSize > 0 : state.lastBufferSize != passStarts.back()) {
            passStarts.push_back(state.lastBufferSize);
        }
    }
    ASSERT_GE(passStarts.size(), 3u) << "7 s of speech give several passes";
    std::int64_t previous = 0;
    for (const std::int64_t start : passStarts) {
        EXPECT_GT(start - previous, 16000);
        previous = start;
    }

    // With no segment required to stay open every segment of a pass is a candidate; confirmed
    // segments only grow, each batch ending later than the one before, and the newest end is
    // where the next pass starts. (Random weights may put timestamps past the audio, so the
    // segments themselves are not checked.)
    const State last = transcriber->state();
    std::size_t confirmedSoFar = 0;
    for (const State& state : states) {
        ASSERT_GE(state.confirmedSegments.size(), confirmedSoFar);
        if (state.confirmedSegments.size() > confirmedSoFar) {
            EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, state.confirmedSegments.back().end);
        }
        confirmedSoFar = state.confirmedSegments.size();
        EXPECT_TRUE(state.unconfirmedSegments.empty());
    }
    EXPECT_FALSE(last.isRecording);
    EXPECT_EQ(last.bufferEnergy, processor->relativeEnergy());
}

} // namespace
} // namespace quillon::testing
