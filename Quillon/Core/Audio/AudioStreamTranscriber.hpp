#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/Core/Audio/AudioProcessing.hpp"
#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/Models/TranscriptionProgress.hpp"
#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"
#include "Quillon/Core/TextDecoding.hpp"
#include "Quillon/Core/TranscribeTask.hpp"

namespace quillon {

// Turns live microphone audio into a running transcript: whenever more than a second of new
// audio has arrived (with voice, when asked), the whole recording so far is transcribed again
// from the end of the last confirmed segment; all but the last few segments of each pass become
// final, the rest may still change.
//
// An actor: its operations run one at a time on its executor, and the capture thread and the
// decoder only post work there. Between the awaits of a streaming run (the permission, each
// pass, each 100 ms poll on the task's clock) other operations run, stopping included, so a stop
// takes effect at the loop's next check and never interrupts a pass.
class AudioStreamTranscriber : public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
    struct State {
        bool isRecording = false;
        // Temperature fallbacks of the latest decoding progress.
        std::int64_t currentFallbacks = 0;
        // Samples in the recording when the latest pass began.
        std::int64_t lastBufferSize = 0;
        // Where each pass starts decoding, in seconds from the start of the recording.
        float lastConfirmedSegmentEndSeconds = 0;
        // The recording's relative energies, one per captured buffer.
        std::vector<float> bufferEnergy;
        // The latest decoding progress text, or the waiting text.
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        // Progress texts of the current pass set aside when the decoder's text got shorter.
        std::vector<std::string> unconfirmedText;

        bool operator==(const State&) const = default;
    };
    // Called on the actor with the state before and after each assignment to it, even one that
    // leaves it unchanged.
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    static constexpr std::int64_t defaultRequiredSegmentsForConfirmation = 2;
    static constexpr float defaultSilenceThreshold = 0.3f;
    static constexpr std::int64_t defaultCompressionCheckWindow = 60;
    static constexpr std::string_view waitingText = "Waiting for speech...";
    static constexpr std::chrono::milliseconds pollInterval{100};
    static constexpr float newAudioSecondsPerPass = 1.0f;

    // Builds the transcriber with a TranscribeTask of its own over the stages, the audio
    // processor and the tokenizer. It runs as an actor on `actorExecutor`, which must run its
    // work one item at a time and outlive the transcriber; without one it gets a queue of its own
    // on the shared pool. Passes run on `blockingPool`. Throws std::invalid_argument for a
    // missing stage or audio processor.
    static std::shared_ptr<AudioStreamTranscriber>
    make(std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
         std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
         std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
         DecodingOptions decodingOptions = {},
         std::int64_t requiredSegmentsForConfirmation = defaultRequiredSegmentsForConfirmation,
         float silenceThreshold = defaultSilenceThreshold,
         std::int64_t compressionCheckWindow = defaultCompressionCheckWindow, bool useVAD = true,
         StateChangeCallback stateChangeCallback = {}, platform::Executor* actorExecutor = nullptr,
         platform::Executor& blockingPool = platform::ThreadPool::shared());

    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    // A copy of the current state; any thread.
    State state() const;

    // Streams until stopped, and only then returns. Returns at once while already streaming, and
    // without streaming (after an error line) when the microphone is refused. Throws what the
    // audio processor's start throws, leaving the transcriber not recording. A failed pass (a
    // transcription error, or the task cancelled) ends the loop with an error line; recording
    // then goes on until stopStreamTranscription.
    platform::Task<void> startStreamTranscription();
    // Marks streaming ended and stops the recording; a pass in flight still completes.
    platform::Task<void> stopStreamTranscription();

    // Whether the decoder should stop the current window: false when the last `window` tokens
    // (checked only when there are more) compress better than the options' threshold (any
    // positive ratio without one), or the average log-probability is under the options'
    // threshold; otherwise no answer. Never true.
    static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                               std::int64_t compressionCheckWindow);

private:
    struct Settings {
        DecodingOptions decodingOptions;
        std::int64_t requiredSegmentsForConfirmation = 0;
        float silenceThreshold = 0;
        std::int64_t compressionCheckWindow = 0;
        bool useVAD = true;
    };

    AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask,
                           std::shared_ptr<AudioProcessing> audioProcessor, Settings settings,
                           StateChangeCallback stateChangeCallback, platform::Executor* actorExecutor,
                           platform::Executor& blockingPool);

    // Starts the recording whose buffers refresh the energies; resets the positions an earlier
    // recording left, since the new one starts empty.
    void startRecording();
    void onAudioBufferCallback();
    void onProgressCallback(const TranscriptionProgress& progress);
    // One pass, or one 100 ms poll when there is not enough new audio or no voice.
    platform::Task<void> transcribeCurrentBuffer();
    platform::Task<void> waitForAudio();
    platform::Task<std::shared_ptr<TranscriptionResult>> transcribeAudioSamples(std::vector<float> samples);
    // Confirms all but the last requiredSegmentsForConfirmation segments when they end later than
    // the newest confirmed one.
    void applyPass(const std::vector<TranscriptionSegment>& segments);

    // Posts `work` onto the actor of `weakSelf`, unless the transcriber is gone by then.
    template <class Work>
    static void postToActor(const std::weak_ptr<AudioStreamTranscriber>& weakSelf, Work work);
    // Applies `change` to the state and reports the assignment.
    template <class Change>
    void assign(Change&& change);

    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    const Settings settings_;
    const StateChangeCallback stateChangeCallback_;
    std::unique_ptr<platform::SerialExecutor> ownQueue_;
    platform::Executor& actor_;
    platform::Executor& blockingPool_;

    mutable std::mutex mutex_;
    State state_;
};

} // namespace quillon
