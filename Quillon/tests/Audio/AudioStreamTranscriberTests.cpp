// The streaming transcriber over the real audio processor, fed through a test-fed input engine,
// with fake model stages whose segments each test scripts, on a manual executor and clock.
#include "Quillon/Core/Audio/AudioStreamTranscriber.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Audio/ScriptedMicrophoneAuthorization.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Pipeline/PipelineFakes.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "Quillon/tests/Support/KeptInputEngine.hpp"

namespace quillon::testing {
namespace {

using platform::AudioEngineError;
using platform::AVAudioFormat;
using State = AudioStreamTranscriber::State;
using Span = std::pair<float, float>; // start, end in seconds

constexpr platform::AudioDeviceID kMicrophone = 3;
// 0.1 s at 16 kHz. Tests count captured buffers with it: 17600 samples make 11.
constexpr std::size_t kTapFrames = 1600;
const std::string kWaiting(AudioStreamTranscriber::waitingText);

// Loud enough to count as voice after quiet buffers.
std::vector<float> tone(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return samples;
}

// A constant level near zero, so the energy of later tones stands out against it.
std::vector<float> quiet(std::size_t count)
{
    return std::vector<float>(count, 0.001f);
}

// Segments are compared by end time, because confirmation is decided by where a segment ends.
std::vector<float> ends(const std::vector<TranscriptionSegment>& segments)
{
    std::vector<float> found;
    for (const auto& segment : segments) found.push_back(segment.end);
    return found;
}

// The fields one assignment changed, by name; empty for an assignment that changed nothing.
std::string changed(const State& before, const State& after)
{
    std::string names;
    // Joins names with a plus sign in the fixed order below. An assignment that touched two fields
    // would read "isRecording+currentText", so a test that expects single names also proves that
    // fields are set one at a time.
    const auto note = [&](bool differs, const char* name) {
        if (differs) names += (names.empty() ? "" : "+") + std::string(name);
    };
    note(before.isRecording != after.isRecording, "isRecording");
    note(before.currentFallbacks != after.currentFallbacks, "currentFallbacks");
    note(before.lastBufferSize != after.lastBufferSize, "lastBufferSize");
    note(before.lastConfirmedSegmentEndSeconds != after.lastConfirmedSegmentEndSeconds,
         "lastConfirmedSegmentEndSeconds");
    note(before.bufferEnergy != after.bufferEnergy, "bufferEnergy");
    note(before.currentText != after.currentText, "currentText");
    note(before.confirmedSegments != after.confirmedSegments, "confirmedSegments");
    note(before.unconfirmedSegments != after.unconfirmedSegments, "unconfirmedSegments");
    note(before.unconfirmedText != after.unconfirmedText, "unconfirmedText");
    return names;
}

// A decoder that reports scripted progress before the fake's own step.
class ProgressScriptDecoder final : public FakeTextDecoder {
public:
    using FakeTextDecoder::FakeTextDecoder;
    // Replayed in full on each decodeText call; empty by default, which leaves the plain fake's
    // behaviour.
    std::vector<TranscriptionProgress> progress;

    DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                              DecodingInputsType& decoderInputs, TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback, std::stop_token stop) override
    {
        // The callback's answer is ignored, so a request to stop does not cut the script short.
        for (const auto& step : progress) callback(step);
        return FakeTextDecoder::decodeText(encoderOutput, decoderInputs, sampler, options, callback, stop);
    }
};

// Runs the transcriber without threads or real time. feed pushes samples into the latest engine,
// the processor buffers them, and poll advances the clock so the waiting loop looks at the buffer
// again. A pass then runs through the fake stages, with its segments taken from script_. Each
// state change lands in changes_ and each window's start in seeks_. The usual order is make,
// start, then feed and poll as often as needed.
class StreamingTranscriber : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Access is granted by default; a test for refusal changes it before calling start.
        microphone_->current = platform::MicrophoneAuthorization::Status::authorized;
        hardware_->addDevice(
            {.id = kMicrophone, .name = "Microphone", .inputChannels = 1, .format = AVAudioFormat::standard(16000, 1)});
        hardware_->changeDefaultInputDevice(kMicrophone);
        // Replaces the pipeline's decoder before make reads it, so passes go through the fake that
        // can report scripted progress.
        pipeline_.textDecoder = decoder_;
        // Each window gives the next scripted pass's segments, or one spanning it.
        pipeline_.segmentSeeker->find = [this](const DecodingResult& result, std::int64_t count, std::int64_t seek,
                                               std::int64_t size) {
            seeks_.push_back(seek);
            std::vector<TranscriptionSegment> segments;
            // With no script left, one fake segment is returned, so tests that only count passes
            // need not write any.
            if (script_.empty()) {
                segments.push_back(FakeSegmentSeeker::segment(result, count, seek, size));
            } else {
                for (const auto& [start, end] : script_.front()) {
                    // Ids continue from the segments already found, as count is the number before
                    // this window.
                    segments.push_back({.id = count + static_cast<std::int64_t>(segments.size()),
                                        .seek = seek,
                                        .start = start,
                                        .end = end,
                                        .text = " word"});
                }
                // One script entry is used per window. The recordings here are short enough for a
                // pass to have a single window, so an entry equals a pass.
                script_.pop_front();
            }
            // Moves past the whole window whatever the segments' times are, so scripted times do
            // not affect how many windows a pass takes.
            return std::pair{seek + size, std::optional(std::move(segments))};
        };
    }

    void TearDown() override
    {
        // Ends a loop the test left running, so no streaming task is still waiting when the
        // members it uses are destroyed.
        if (transcriber_ && transcriber_->state().isRecording) stop();
    }

    AudioCaptureSystem system()
    {
        return {.makeEngine =
                    [this] {
                        auto engine = std::make_shared<platform::FedAudioInputEngine>(hardware_, center_);
                        // Hands the scripted failures to this engine and empties the list, so the
                        // next engine starts normally.
                        engine->failNextStarts(std::exchange(startFailures_, {}));
                        // The test keeps its own share of each engine, so it can feed it and still
                        // inspect it after the recording has stopped.
                        engines_.push_back(engine);
                        return std::make_unique<KeptInputEngine>(engine);
                    },
                .hardware = hardware_,
                .microphone = microphone_};
    }

    // Uses processor_ as it is at the time of the call, so a test that wants a fresh recording
    // must replace the processor first. Any earlier transcriber is released.
    AudioStreamTranscriber& make(std::int64_t requiredSegments, bool useVAD = false)
    {
        transcriber_ = AudioStreamTranscriber::make(
            pipeline_.audioEncoder, pipeline_.featureExtractor, pipeline_.segmentSeeker, pipeline_.textDecoder,
            fixtureTokenizer(), processor_, DecodingOptions{.language = "en"}, requiredSegments,
            AudioStreamTranscriber::defaultSilenceThreshold, AudioStreamTranscriber::defaultCompressionCheckWindow,
            useVAD, [this](const State& before, const State& after) { changes_.emplace_back(before, after); },
            &executor_, executor_);
        return *transcriber_;
    }

    platform::TaskHandle<void> start()
    {
        // Running until idle takes the loop to its first wait on the clock, or to its end if
        // starting fails. Either way the handle's state can be checked at once.
        auto handle = platform::spawn(executor_, transcriber_->startStreamTranscription(), clock_);
        executor_.runUntilIdle();
        return handle;
    }

    void stop()
    {
        auto handle = platform::spawn(executor_, transcriber_->stopStreamTranscription(), clock_);
        executor_.runUntilIdle();
        // The loop sleeps between polls and notices the stop when it wakes. Advancing one interval
        // lets it finish, so the handle from start is done too.
        clock_.advance(AudioStreamTranscriber::pollInterval);
        // ASSERT in a helper leaves the helper alone, not the calling test.
        ASSERT_TRUE(handle.isDone());
    }

    // Captures `samples` in tap-sized buffers (the last one shorter when they do not fill it).
    void feed(const std::vector<float>& samples)
    {
        for (std::size_t at = 0; at < samples.size(); at += kTapFrames) {
            // 16000 samples give ten full buffers and 16001 give an eleventh holding one sample.
            const std::size_t count = std::min(kTapFrames, samples.size() - at);
            // An engine exists once a recording has started, so start must come before feed.
            engines_.back()->pushSamples(std::span(samples).subspan(at, count));
        }
        // Queued work runs after all buffers are in, not between them, so each energy refresh
        // already sees the whole batch.
        executor_.runUntilIdle();
    }

    // One poll interval on the transcriber's clock: a waiting loop checks the buffer again.
    void poll() { clock_.advance(AudioStreamTranscriber::pollInterval); }

    // Counts decoder calls, which equals passes because each pass here has one window.
    std::size_t passes() const { return decoder_->decoded.size(); }

    // Take changes_.size() before an action and pass it here to see what that action alone
    // assigned.
    std::vector<std::string> changesSince(std::size_t from) const
    {
        std::vector<std::string> names;
        for (std::size_t i = from; i < changes_.size(); ++i)
            names.push_back(changed(changes_[i].first, changes_[i].second));
        return names;
    }

    platform::NotificationCenter center_;
    std::shared_ptr<platform::FedAudioHardware> hardware_ = std::make_shared<platform::FedAudioHardware>();
    std::vector<std::shared_ptr<platform::FedAudioInputEngine>> engines_;
    std::deque<AudioEngineError> startFailures_;
    std::shared_ptr<platform::ScriptedMicrophoneAuthorization> microphone_ =
        std::make_shared<platform::ScriptedMicrophoneAuthorization>();
    // The initialiser calls system(), which copies hardware_ and microphone_, so both must be
    // declared above this member.
    std::shared_ptr<AudioProcessor> processor_ = std::make_shared<AudioProcessor>(system());

    Pipeline pipeline_;
    // Shares the pipeline's clock and so has to be declared after pipeline_.
    std::shared_ptr<ProgressScriptDecoder> decoder_ = std::make_shared<ProgressScriptDecoder>(pipeline_.clock);
    std::deque<std::vector<Span>> script_;
    std::vector<std::int64_t> seeks_;

    platform::ManualExecutor executor_;
    platform::ManualClock clock_;
    std::shared_ptr<AudioStreamTranscriber> transcriber_;
    std::vector<std::pair<State, State>> changes_;
};

TEST_F(StreamingTranscriber, APassNeedsMoreThanOneSecondOfNewAudio)
{
    make(0);
    auto run = start();
    EXPECT_TRUE(transcriber_->state().isRecording);
    EXPECT_EQ(transcriber_->state().currentText, kWaiting) << "the first poll finds nothing to transcribe";

    feed(quiet(16000));
    poll();
    EXPECT_EQ(passes(), 0u) << "exactly one second is not enough";
    EXPECT_EQ(transcriber_->state().bufferEnergy, processor_->relativeEnergy()) << "each buffer refreshes the energies";

    // Total is now 16001, one more than the limit.
    feed(quiet(1));
    poll();
    ASSERT_EQ(passes(), 1u) << "one more sample is; without voice detection silence is transcribed too";
    EXPECT_EQ(transcriber_->state().lastBufferSize, 16001);

    // 32001 samples minus the 16001 already taken is exactly 16000 again, so the pass must wait.
    feed(quiet(16000));
    poll();
    EXPECT_EQ(passes(), 1u) << "the next pass counts from the samples the last one took";
    EXPECT_EQ(transcriber_->state().currentText, kWaiting);
    // 1600 more makes 17600 new samples, which is enough.
    feed(quiet(kTapFrames));
    poll();
    EXPECT_EQ(passes(), 2u);
    EXPECT_FALSE(run.isDone());
}

TEST_F(StreamingTranscriber, VoiceDetectionSkipsSilenceUntilSpeechArrives)
{
    make(0, /*useVAD=*/true);
    const testing::EngineLogCapture log;
    auto run = start();
    feed(quiet(32000));
    poll();
    EXPECT_EQ(passes(), 0u);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "No voice detected, skipping transcribe"), lines.end());
    EXPECT_EQ(transcriber_->state().lastBufferSize, 0) << "a skipped pass takes no samples";

    // Speech follows silence here on purpose: energy is judged relative to the earlier buffers.
    feed(tone(32000));
    poll();
    EXPECT_EQ(passes(), 1u);
    // The pass takes the 32000 silent samples along with the 32000 voiced ones, since the skipped
    // poll consumed nothing.
    EXPECT_EQ(transcriber_->state().lastBufferSize, 64000);
}

TEST_F(StreamingTranscriber, ConfirmsAllButTheLastRequiredSegmentsOnlyWhenTheyEndLater)
{
    make(1);
    auto run = start();
    // One recording runs through all rows, so each builds on the one before. With one segment
    // required, row one confirms the end at 1 and keeps 2 open. Row two confirms 2, because it
    // lies past 1. In row four the candidate ends at 1.5, before the confirmed 2, so the confirmed
    // list stays as it was while the open segment becomes the one ending at 4.
    const struct {
        std::vector<Span> segments;
        std::vector<float> confirmedEnds;
        std::vector<float> unconfirmedEnds;
        const char* reason;
    } passes[] = {
        {{{0, 1}, {1, 2}}, {1}, {2}, "the last segment waits for the next pass"},
        {{{1, 2}, {2, 3}}, {1, 2}, {3}, "the waiting segment is confirmed once a later one follows it"},
        {{{3, 3.5f}}, {1, 2}, {3.5f}, "no more segments than required: none is confirmed"},
        {{{0.5f, 1.5f}, {3.5f, 4}}, {1, 2}, {4}, "a candidate ending before the confirmed end is not confirmed"},
    };
    std::vector<float> expectedSeeks;
    float lastConfirmed = 0;
    for (const auto& pass : passes) {
        script_.push_back(pass.segments);
        // Recorded before the pass runs: a window starts where the previous pass left the
        // confirmed end. The rows give 0, 1, 2 and 2 seconds.
        expectedSeeks.push_back(lastConfirmed);
        // 1.1 s of new audio, just over the second that a pass needs.
        feed(quiet(17600));
        poll();
        const State state = transcriber_->state();
        SCOPED_TRACE(pass.reason);
        EXPECT_EQ(ends(state.confirmedSegments), pass.confirmedEnds);
        EXPECT_EQ(ends(state.unconfirmedSegments), pass.unconfirmedEnds);
        // Every row must list at least one confirmed end for this to be valid.
        lastConfirmed = pass.confirmedEnds.back();
        EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, lastConfirmed);
    }
    ASSERT_EQ(seeks_.size(), std::size(passes));
    for (std::size_t i = 0; i < seeks_.size(); ++i) {
        // Seconds turn into samples at 16 kHz, so the starts are 0, 16000, 32000 and 32000.
        EXPECT_EQ(seeks_[i], static_cast<std::int64_t>(expectedSeeks[i] * 16000))
            << "pass " << i << " starts at the confirmed end";
    }
}

TEST_F(StreamingTranscriber, TheRequiredSegmentCountDecidesWhatAPassConfirms)
{
    // The same three segments, ending at 1, 2 and 3, go through every row; the required count
    // alone changes the split. With 2 required, 3 − 2 = 1 segment is confirmed.
    const struct {
        std::int64_t required;
        std::vector<float> confirmedEnds;
        std::vector<float> unconfirmedEnds;
        const char* reason;
    } cases[] = {
        {0, {1, 2, 3}, {}, "every segment is a candidate"},
        {2, {1}, {2, 3}, "the last two stay open"},
        {3, {}, {1, 2, 3}, "as many as the pass has: nothing is ever confirmed"},
        {5, {}, {1, 2, 3}, "more than the pass has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new processor starts with an empty recording. It has to be replaced before make, which
        // hands it to the transcriber.
        processor_ = std::make_shared<AudioProcessor>(system());
        make(c.required);
        script_ = {{{0, 1}, {1, 2}, {2, 3}}};
        auto run = start();
        feed(quiet(17600));
        poll();
        EXPECT_EQ(ends(transcriber_->state().confirmedSegments), c.confirmedEnds);
        EXPECT_EQ(ends(transcriber_->state().unconfirmedSegments), c.unconfirmedEnds);
        // Stops before the next round replaces the transcriber, so no loop from this case runs on
        // into the next.
        stop();
        EXPECT_TRUE(run.isDone());
    }
}

TEST_F(StreamingTranscriber, EachAssignmentReportsOnceInTheOrderMade)
{
    make(1);
    auto run = start();
    EXPECT_EQ(changesSince(0), (std::vector<std::string>{"isRecording", "currentText"}))
        << "starting, then the first poll's waiting text";

    feed(quiet(17600));
    // Marks the end of the energy refreshes, so the later check covers the poll alone.
    const std::size_t fed = changes_.size();
    // One refresh a captured buffer, each reading the energies as they are when it runs: here
    // after the last buffer, so the first takes them all and the others change nothing.
    std::vector<std::string> refreshes(11, "");
    refreshes.front() = "bufferEnergy";
    // Index 2 skips the two changes made by start. 17600 samples in buffers of 1600 give the 11
    // refreshes.
    EXPECT_EQ(changesSince(2), refreshes);

    script_.push_back({{0, 1}, {1, 2}});
    poll();
    // With one segment required, the segment ending at 1 is confirmed and the one ending at 2
    // stays open, so all three segment fields change. The order matters to observers, who see each
    // state in between.
    EXPECT_EQ(changesSince(fed),
              (std::vector<std::string>{"lastBufferSize",
                                        // The decoder's step, reported while the pass ran: its text is
                                        // shorter than the waiting text, which is set aside.
                                        "unconfirmedText", "currentText", "",
                                        // The pass's result.
                                        "currentText", "unconfirmedText", "lastConfirmedSegmentEndSeconds",
                                        "confirmedSegments", "unconfirmedSegments",
                                        // The next poll finds the text empty.
                                        "currentText"}));
    EXPECT_EQ(changes_.back().second.currentText, kWaiting);

    const std::size_t beforeSecondStart = changes_.size();
    auto again = start();
    EXPECT_TRUE(again.isDone()) << "starting while streaming returns at once";
    EXPECT_EQ(changes_.size(), beforeSecondStart) << "and reports nothing";
}

TEST_F(StreamingTranscriber, ProgressTextsThatShrinkAreSetAsideUnlessAFallbackCausedThem)
{
    make(0);
    const testing::EngineLogCapture log;
    // Both later steps carry the same count of 1, so the fallback is new at the third step and no
    // longer new at the fourth.
    TranscriptionTimings fellBack;
    fellBack.totalDecodingFallbacks = 1;
    // Length is counted in characters. " Hello world" is shorter than the waiting text, which is
    // set aside, and " Hello" then sets " Hello world" aside. The third text has 3 characters in 6
    // bytes, and "abcd" has 4 characters in 4 bytes, so counting bytes would take the last step
    // for a shrinking text.
    decoder_->progress = {
        {.text = " Hello world"},
        {.text = " Hello"},                                  // shorter, same fallbacks: set aside
        {.timings = fellBack, .text = "\u00e9\u00e9\u00e9"}, // shorter after a fallback: only logged
        {.timings = fellBack, .text = "abcd"},               // fewer bytes but more characters: not shorter
    };
    auto run = start();
    feed(quiet(17600));
    poll();

    // The end of the pass clears the list, so the fullest one is picked from the recorded states
    // instead of the final state.
    std::vector<std::string> longestAside;
    for (const auto& [before, after] : changes_) {
        if (after.unconfirmedText.size() > longestAside.size()) longestAside = after.unconfirmedText;
    }
    EXPECT_EQ(longestAside, (std::vector<std::string>{kWaiting, " Hello world"}));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Fallback occured: 1"), lines.end());
    EXPECT_TRUE(transcriber_->state().unconfirmedText.empty()) << "the pass's end clears them";
}

TEST_F(StreamingTranscriber, StopTakesEffectAfterThePassInFlight)
{
    make(0);
    // The started and ended messages are logged at info level, so the capture has to include it.
    const testing::EngineLogCapture log(bracken::Logging::LogLevel::info);
    auto run = start();
    std::optional<platform::TaskHandle<void>> stopping;
    // Called while the pass is decoding. The stop is spawned on the same executor, so it waits in
    // the queue until the pass gives way.
    decoder_->onDecode = [&] {
        stopping = platform::spawn(executor_, transcriber_->stopStreamTranscription(), clock_);
    };
    // With no segments required to stay open, this one is confirmed at once, which proves the
    // pass's result was kept despite the stop.
    script_.push_back({{0, 1.1f}});
    feed(quiet(17600));
    poll();
    EXPECT_EQ(ends(transcriber_->state().confirmedSegments), std::vector<float>{1.1f}) << "the pass was applied";
    // The stop was queued behind the pass; the loop meets it at its next check.
    poll();

    ASSERT_TRUE(run.isDone()) << "the loop saw the stop after the pass";
    ASSERT_TRUE(stopping);
    EXPECT_TRUE(stopping->isDone());
    EXPECT_EQ(passes(), 1u);
    EXPECT_FALSE(transcriber_->state().isRecording);
    EXPECT_FALSE(engines_.back()->isRunning());
    EXPECT_FALSE(engines_.back()->hasTap());
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Realtime transcription has started"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Realtime transcription has ended"), lines.end());
}

TEST_F(StreamingTranscriber, AFailedPassEndsTheLoopWhileRecordingGoesOn)
{
    make(0);
    const testing::EngineLogCapture log;
    // Scripts a failure for the decoder's next call.
    decoder_->decodings.push_back(FakeTextDecoder::failing(WhisperError::decodingFailed("no tokens")));
    auto run = start();
    feed(quiet(17600));
    poll();
    ASSERT_TRUE(run.isDone());
    EXPECT_NO_THROW(run.get()) << "the error is logged, not passed on";
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Error: ") && line.find("no tokens") != std::string::npos;
    }));
    // The loop has ended but the microphone is still being captured, so the state must go on
    // saying so, and stop is still needed.
    EXPECT_TRUE(transcriber_->state().isRecording);
    EXPECT_TRUE(engines_.back()->isRunning());
    feed(quiet(kTapFrames));
    // 17600 samples gave 11 buffers and this feed adds one more, with one energy value for each.
    EXPECT_EQ(transcriber_->state().bufferEnergy.size(), 12u) << "energies keep coming";
    stop();
    EXPECT_FALSE(engines_.back()->isRunning());
}

TEST_F(StreamingTranscriber, AFailedStartLeavesTheTranscriberReadyToStartAgain)
{
    make(0);
    // Set before start, because the engine that takes these failures is created when recording
    // starts.
    startFailures_ = {AudioEngineError(AudioEngineError::cannotStartRecording, "busy")};
    auto failed = start();
    ASSERT_TRUE(failed.isDone());
    EXPECT_THROW(failed.get(), AudioEngineError) << "the processor's error reaches the caller";
    EXPECT_FALSE(transcriber_->state().isRecording);
    // The flag goes up before the recording is tried and comes down again when that fails, so an
    // observer sees both changes.
    EXPECT_EQ(changesSince(0), (std::vector<std::string>{"isRecording", "isRecording"}));

    // The failure list went to the first engine, so the one made now starts normally.
    auto run = start();
    EXPECT_FALSE(run.isDone()) << "a later start streams";
    EXPECT_TRUE(transcriber_->state().isRecording);
    feed(quiet(17600));
    poll();
    EXPECT_EQ(passes(), 1u);
}

TEST_F(StreamingTranscriber, ARefusedMicrophoneStartsNothing)
{
    microphone_->current = platform::MicrophoneAuthorization::Status::denied;
    make(0);
    const testing::EngineLogCapture log;
    auto run = start();
    ASSERT_TRUE(run.isDone());
    EXPECT_NO_THROW(run.get());
    // Permission is asked before the recording flag is set, so observers hear nothing at all.
    EXPECT_TRUE(changes_.empty());
    EXPECT_TRUE(engines_.empty()) << "no recording was started";
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Microphone access was not granted."), lines.end());
}

TEST_F(StreamingTranscriber, ANewRunTranscribesItsOwnRecordingFromTheStart)
{
    make(0);
    auto first = start();
    script_.push_back({{0, 2}});
    // 2.1 s of audio, enough to cover the scripted segment that ends at 2 s.
    feed(quiet(33600));
    poll();
    EXPECT_EQ(transcriber_->state().lastConfirmedSegmentEndSeconds, 2);
    stop();
    ASSERT_TRUE(first.isDone());

    // The new recording starts empty: positions in the old one would hold its first passes back
    // and skip its first seconds.
    auto second = start();
    EXPECT_EQ(transcriber_->state().lastBufferSize, 0);
    EXPECT_EQ(transcriber_->state().lastConfirmedSegmentEndSeconds, 0);
    // Just 1.1 s, less than the old run's 33600 samples. A buffer size kept from that run would
    // hold this pass back.
    feed(quiet(17600));
    poll();
    EXPECT_EQ(passes(), 2u);
    // A confirmed end kept from the first run would have made this 32000.
    EXPECT_EQ(seeks_.back(), 0);
    // One scripted segment from the first run and the fake's default one from the second.
    // Positions are reset on a new start, but confirmed text is kept.
    EXPECT_EQ(transcriber_->state().confirmedSegments.size(), 2u) << "the transcript goes on";
}

// The answer is false to stop and empty for no opinion. No row expects true, since the check may
// end a decoding but never insists that it continue.
TEST(StreamingEarlyStop, StopsRepetitiveOrUnlikelyDecodingAndNeverAsksToGoOn)
{
    // 80 equal tokens are more than the window of 60, so the compression check applies to the last
    // 60.
    const std::vector<std::int64_t> repetitive(80, 50257);
    std::vector<std::int64_t> varied(80);
    // 7919 shares no factor with 50000, so the 80 values are all different and leave little to
    // compress.
    for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::int64_t>(i * 7919 % 50000);
    const DecodingOptions defaults;
    DecodingOptions noThresholds;
    noThresholds.compressionRatioThreshold = std::nullopt;
    noThresholds.logProbThreshold = std::nullopt;

    const struct {
        std::vector<std::int64_t> tokens;
        std::optional<float> avgLogprob;
        // Held by reference, so both option sets are declared before the table and outlive it.
        const DecodingOptions& options;
        std::int64_t window;
        std::optional<bool> expected;
        const char* reason;
    } cases[] = {
        {repetitive, std::nullopt, defaults, 60, false, "the last 60 tokens repeat: they compress too well"},
        {varied, std::nullopt, defaults, 60, std::nullopt, "varied tokens compress poorly"},
        {std::vector<std::int64_t>(repetitive.begin(), repetitive.begin() + 60), std::nullopt, defaults, 60,
         std::nullopt, "no more tokens than the window: no compression check"},
        {varied, std::nullopt, noThresholds, 60, false, "without a ratio threshold any ratio stops"},
        {varied, -1.5f, defaults, 60, false, "average log-probability under the threshold"},
        {varied, -0.5f, defaults, 60, std::nullopt, "average log-probability above the threshold"},
        {{}, -5.0f, noThresholds, 60, std::nullopt, "without a log-probability threshold nothing is unlikely"},
    };
    for (const auto& c : cases) {
        // Fields left out keep their defaults, so a row tests its tokens and average
        // log-probability and nothing else.
        const TranscriptionProgress progress{.tokens = c.tokens, .avgLogprob = c.avgLogprob};
        EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, c.options, c.window), c.expected) << c.reason;
    }
}

} // namespace
} // namespace quillon::testing
