/*
 * Runs a loop that repeatedly transcribes a growing recording and sorts the resulting segments
 * into confirmed and unconfirmed ones. Each turn either waits briefly or copies the samples,
 * decodes them on the blocking pool and applies the result back on the actor. The capture and
 * decoder callbacks hold only weak references and post their updates to the same actor. All state
 * changes go through one helper, which locks, changes and then reports the states before and
 * after. The end of the last confirmed segment links the passes, as it is where the next one
 * starts decoding.
 */
#include "Quillon/Core/Audio/AudioStreamTranscriber.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "BrackenCore/Logging.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/TextUtilities.hpp"
#include "Platform/Foundation/Text.hpp"

namespace quillon {

namespace {

using bracken::Logging;

// Whether `run` appears in `list` as a contiguous stretch of equal segments in the same order.
bool containsRun(const std::vector<TranscriptionSegment>& list, const std::vector<TranscriptionSegment>& run)
{
    // Order and adjacency both count: segments A, C are not found in A, B, C, while B, C are.
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

} // namespace

std::shared_ptr<AudioStreamTranscriber> AudioStreamTranscriber::make(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
    std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
    platform::Executor* actorExecutor, platform::Executor& blockingPool)
{
    // Checked before the processor is shared out: the task gets a copy of the pointer here, and
    // the transcriber takes the original below.
    if (!audioProcessor) throw std::invalid_argument("The streaming transcriber needs an audio processor");
    auto transcribeTask = std::make_shared<TranscribeTask>(
        TranscriptionTimings{}, nullptr, audioProcessor, std::move(audioEncoder), std::move(featureExtractor),
        std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
    Settings settings{.decodingOptions = std::move(decodingOptions),
                      .requiredSegmentsForConfirmation = std::max<std::int64_t>(requiredSegmentsForConfirmation, 0),
                      .silenceThreshold = silenceThreshold,
                      .compressionCheckWindow = std::max<std::int64_t>(compressionCheckWindow, 0),
                      .useVAD = useVAD};
    return std::shared_ptr<AudioStreamTranscriber>(
        new AudioStreamTranscriber(std::move(transcribeTask), std::move(audioProcessor), std::move(settings),
                                   std::move(stateChangeCallback), actorExecutor, blockingPool));
}

// The initializers depend on the members' declaration order: ownQueue_ must exist before actor_
// binds to it. The queue is created only when no executor was given.
AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask,
                                               std::shared_ptr<AudioProcessing> audioProcessor, Settings settings,
                                               StateChangeCallback stateChangeCallback,
                                               platform::Executor* actorExecutor, platform::Executor& blockingPool)
    : transcribeTask_(std::move(transcribeTask)),
      audioProcessor_(std::move(audioProcessor)),
      settings_(std::move(settings)),
      stateChangeCallback_(std::move(stateChangeCallback)),
      ownQueue_(actorExecutor ? nullptr : std::make_unique<platform::SerialExecutor>(platform::ThreadPool::shared())),
      actor_(actorExecutor ? *actorExecutor : *ownQueue_),
      blockingPool_(blockingPool)
{
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const
{
    const std::scoped_lock lock(mutex_);
    return state_;
}

// Copies the whole state before and after the change under the lock, then reports outside it, so
// the callback may call state(). `change` itself runs with mutex_ held and must not call state()
// or assign().
template <class Change>
void AudioStreamTranscriber::assign(Change&& change)
{
    State before;
    State after;
    {
        const std::scoped_lock lock(mutex_);
        before = state_;
        change(state_);
        after = state_;
    }
    if (stateChangeCallback_) stateChangeCallback_(before, after);
}

// The strong reference lasts only for the call to post. The queued work holds a weak one and tries
// it again when it runs, so pending updates don't keep the transcriber alive.
template <class Work>
void AudioStreamTranscriber::postToActor(const std::weak_ptr<AudioStreamTranscriber>& weakSelf, Work work)
{
    const std::shared_ptr<AudioStreamTranscriber> self = weakSelf.lock();
    if (!self) return;
    self->actor_.post([weakSelf, work = std::move(work)] {
        if (const auto present = weakSelf.lock()) work(*present);
    });
}

// MARK: Streaming

platform::Task<void> AudioStreamTranscriber::startStreamTranscription()
{
    // Keeps the transcriber alive across the suspensions below, even if the caller drops its own
    // reference.
    const std::shared_ptr<AudioStreamTranscriber> self = shared_from_this();
    co_await platform::resumeOn(actor_);
    if (state().isRecording) co_return;
    auto permission = audioProcessor_->requestRecordPermission();
    if (!co_await std::move(permission)) {
        Logging::error("Microphone access was not granted.");
        co_return;
    }
    assign([](State& state) { state.isRecording = true; });
    startRecording();
    Logging::info("Realtime transcription has started");

    // The flag is read afresh before each turn, since a stop can run on the actor while a pass or
    // a poll is awaited.
    while (state().isRecording) {
        try {
            auto pass = transcribeCurrentBuffer();
            co_await std::move(pass);
        } catch (...) {
            Logging::error("Error: " + platform::describe(std::current_exception()));
            // Leaves the loop without clearing isRecording, so another start returns at once until
            // stopStreamTranscription has cleared it.
            break;
        }
    }
}

void AudioStreamTranscriber::startRecording()
{
    // The callback captures a weak reference because the transcriber owns the processor; a strong
    // one could form a cycle if the processor stores it. The buffer itself is ignored, as the
    // update reads the energies from the processor.
    auto onBuffer = [weakSelf = weak_from_this()](const std::vector<float>&) {
        postToActor(weakSelf, [](AudioStreamTranscriber& self) { self.onAudioBufferCallback(); });
    };
    try {
        audioProcessor_->startRecordingLive(std::nullopt, std::move(onBuffer));
    } catch (...) {
        // Left recording, every later start would return at once without a microphone.
        assign([](State& state) { state.isRecording = false; });
        throw;
    }
    const State current = state();
    // Assigned only when not already zero, since even an assignment that changes nothing is
    // reported to the state callback.
    if (current.lastBufferSize != 0) assign([](State& state) { state.lastBufferSize = 0; });
    if (current.lastConfirmedSegmentEndSeconds != 0) {
        assign([](State& state) { state.lastConfirmedSegmentEndSeconds = 0; });
    }
}

platform::Task<void> AudioStreamTranscriber::stopStreamTranscription()
{
    const std::shared_ptr<AudioStreamTranscriber> self = shared_from_this();
    co_await platform::resumeOn(actor_);
    assign([](State& state) { state.isRecording = false; });
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::onAudioBufferCallback()
{
    // The energies are fetched while the capture is built, before assign locks mutex_, so the
    // processor's call doesn't run under the state lock.
    assign(
        [energy = audioProcessor_->relativeEnergy()](State& state) mutable { state.bufferEnergy = std::move(energy); });
}

// MARK: Passes

platform::Task<void> AudioStreamTranscriber::transcribeCurrentBuffer()
{
    const std::int64_t available = audioProcessor_->audioSampleCount();
    // Counts only audio that came after the last pass began. At 16 kHz, 40000 samples with a
    // lastBufferSize of 16000 give 1.5 seconds, enough for a pass; exactly one second still waits.
    const float nextBufferSeconds =
        static_cast<float>(available - state().lastBufferSize) / static_cast<float>(platform::speechSampleRate);
    if (!(nextBufferSeconds > newAudioSecondsPerPass)) {
        auto wait = waitForAudio();
        co_await std::move(wait);
        co_return;
    }
    // Skipping leaves lastBufferSize alone, so the quiet stretch still counts as new audio and the
    // next check covers it together with whatever has arrived since.
    if (settings_.useVAD && !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), nextBufferSeconds,
                                                             settings_.silenceThreshold)) {
        Logging::debug("No voice detected, skipping transcribe");
        auto wait = waitForAudio();
        co_await std::move(wait);
        co_return;
    }
    // Copied only for a pass: a long recording is megabytes, and the polls come ten times a second.
    std::vector<float> buffer = audioProcessor_->audioSamples();
    // Taken from the copy rather than from `available`, because capture may have added samples in
    // between. Recording the smaller number would count those as new again after this pass. It
    // must also be read before the buffer is moved away.
    const auto bufferSize = static_cast<std::int64_t>(buffer.size());
    assign([bufferSize](State& state) { state.lastBufferSize = bufferSize; });

    auto pass = transcribeAudioSamples(std::move(buffer));
    const std::shared_ptr<TranscriptionResult> result = co_await std::move(pass);
    // Reached only when the pass succeeds; if it throws, the last progress text stays in the
    // state. A null result is applied below as an empty list, which clears the unconfirmed
    // segments.
    assign([](State& state) { state.currentText.clear(); });
    assign([](State& state) { state.unconfirmedText.clear(); });
    applyPass(result ? result->segments() : std::vector<TranscriptionSegment>{});
}

platform::Task<void> AudioStreamTranscriber::waitForAudio()
{
    // Fills the text only when it is empty, so repeated polls don't report a change each time and
    // progress text isn't overwritten.
    if (state().currentText.empty()) assign([](State& state) { state.currentText = waitingText; });
    co_await platform::sleepFor(pollInterval);
}

void AudioStreamTranscriber::applyPass(const std::vector<TranscriptionSegment>& segments)
{
    const auto required = static_cast<std::size_t>(settings_.requiredSegmentsForConfirmation);
    // Too few segments to confirm any: with 2 required, a pass of one or two just replaces the
    // unconfirmed list. Past this point at least one segment lies before the split, so
    // toConfirm.back() is valid.
    if (segments.size() <= required) {
        assign([&segments](State& state) { state.unconfirmedSegments = segments; });
        return;
    }
    // With 5 segments and 2 required, the first 3 go to toConfirm and the last 2 remain
    // unconfirmed.
    const auto split = segments.end() - static_cast<std::ptrdiff_t>(required);
    const std::vector<TranscriptionSegment> toConfirm(segments.begin(), split);
    const float confirmedEnd = toConfirm.back().end;
    // A pass whose confirmable part ends no later than the last confirmed end adds nothing.
    // Otherwise the position moves forward even if the same run is already in the confirmed list
    // and is not appended again. The unconfirmed tail is replaced in either case.
    if (confirmedEnd > state().lastConfirmedSegmentEndSeconds) {
        assign([confirmedEnd](State& state) { state.lastConfirmedSegmentEndSeconds = confirmedEnd; });
        if (!containsRun(state().confirmedSegments, toConfirm)) {
            assign([&toConfirm](State& state) {
                state.confirmedSegments.insert(state.confirmedSegments.end(), toConfirm.begin(), toConfirm.end());
            });
        }
    }
    assign([remaining = std::vector<TranscriptionSegment>(split, segments.end())](State& state) mutable {
        state.unconfirmedSegments = std::move(remaining);
    });
}

platform::Task<std::shared_ptr<TranscriptionResult>>
AudioStreamTranscriber::transcribeAudioSamples(std::vector<float> samples)
{
    DecodingOptions options = settings_.decodingOptions;
    // The pass receives the whole recording, and this single timestamp tells it where to begin, so
    // confirmed audio is not decoded again.
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    // Called from the decoder's own threads: touches no state, only posts the update.
    TranscriptionCallback callback = [weakSelf = weak_from_this(), options, window = settings_.compressionCheckWindow](
                                         const TranscriptionProgress& progress) {
        postToActor(weakSelf, [progress](AudioStreamTranscriber& self) { self.onProgressCallback(progress); });
        return shouldStopEarly(progress, options, window);
    };
    // Owns the samples, the options and a share of the task, so the work on the pool doesn't
    // depend on the transcriber's members.
    auto run = [task = transcribeTask_, samples = std::move(samples), options = std::move(options),
                callback = std::move(callback)](std::stop_token stop) {
        return task->run(samples, options, callback, stop);
    };
    co_return co_await platform::runBlocking(blockingPool_, std::move(run));
}

// Text shorter than the one before means the decoder began anew. If the fallback count is
// unchanged, the old text is set aside: "Hello there" followed by "And" stores "Hello there". If
// the count changed, the old text is dropped, with only a log line. The comparison uses the
// previous state, so both fields are overwritten last.
void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress)
{
    const auto fallbacks = static_cast<std::int64_t>(progress.timings.totalDecodingFallbacks);
    const State current = state();
    if (platform::Text::graphemeCount(progress.text) < platform::Text::graphemeCount(current.currentText)) {
        if (fallbacks == current.currentFallbacks) {
            assign([text = current.currentText](State& state) { state.unconfirmedText.push_back(text); });
        } else {
            Logging::info("Fallback occured: " + std::to_string(fallbacks));
        }
    }
    assign([text = progress.text](State& state) { state.currentText = text; });
    assign([fallbacks](State& state) { state.currentFallbacks = fallbacks; });
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            std::int64_t compressionCheckWindow)
{
    // Clamped here as well, because this public function can be called directly with a negative
    // window.
    const auto window = static_cast<std::size_t>(std::max<std::int64_t>(compressionCheckWindow, 0));
    // The strict comparison keeps the iterator subtraction in range. With a window of 60, 60
    // tokens are not checked, while 61 have their last 60 checked.
    if (progress.tokens.size() > window) {
        const std::vector<std::int64_t> recent(progress.tokens.end() - static_cast<std::ptrdiff_t>(window),
                                               progress.tokens.end());
        if (TextUtilities::compressionRatio(recent) > options.compressionRatioThreshold.value_or(0)) return false;
    }
    // Needs both values to be present. An average of -1.2 against a threshold of -1.0 stops the
    // window; an equal one does not.
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) {
        return false;
    }
    return std::nullopt;
}

} // namespace quillon
