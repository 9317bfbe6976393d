// The window loop over fake stages: which windows are decoded, what each stage receives, what
// the result, the progress and the timings hold, and every way out of a run.
#include "Quillon/Core/TranscribeTask.hpp"

#include <algorithm>
#include <mutex>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Pipeline/PipelineFakes.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Window = std::pair<std::int64_t, std::int64_t>; // seek, segment size

// Reduces the seeker's recorded calls to pairs that compare directly with literal lists. The
// seeker runs after decoding, so a window that failed or was cancelled earlier does not appear
// here.
std::vector<Window> windows(const FakeSegmentSeeker& seeker)
{
    std::vector<Window> seen;
    for (const auto& call : seeker.calls) seen.emplace_back(call.seek, call.segmentSize);
    return seen;
}

TEST(TranscribeTask, DecodesWindowsWhileMoreThanTheClipTimeRemains)
{
    // A window starts while seek < end - 16000. With 16000 samples, 0 < 0 fails and nothing runs;
    // with 16001, 0 < 1 gives one window. With 1000000, the third seek of 960000 is below 984000
    // and takes the 40000 samples left. With a window of 32000 over 100000 samples, 64000 is below
    // 84000 but 96000 is not, so three windows run.
    const struct {
        std::size_t samples;
        std::optional<int> extractorWindow;
        std::vector<Window> expected;
    } cases[] = {
        {0, 480000, {}},
        {16000, 480000, {}},
        {16001, 480000, {{0, 16001}}},
        // The last second is never decoded: 480000 is not below 496000 - 16000.
        {496000, 480000, {{0, 480000}}},
        {1000000, 480000, {{0, 480000}, {480000, 480000}, {960000, 40000}}},
        {1000000, std::nullopt, {{0, 480000}, {480000, 480000}, {960000, 40000}}},
        {100000, 32000, {{0, 32000}, {32000, 32000}, {64000, 32000}}},
    };
    for (const auto& c : cases) {
        // The fakes record what they receive, so each case needs a fresh pipeline.
        Pipeline pipeline;
        pipeline.featureExtractor->window = c.extractorWindow;
        const auto task = pipeline.task();
        task->run(rampSamples(c.samples));
        EXPECT_EQ(windows(*pipeline.segmentSeeker), c.expected) << c.samples << " samples";
        for (const auto& input : pipeline.featureExtractor->inputs) {
            // The extractor gets a full window even when the segment is shorter: the last 40000
            // samples of the long case still arrive as 480000 values. An extractor that names no
            // window size gets 480000.
            EXPECT_EQ(input->count(), c.extractorWindow.value_or(480000));
        }
        // Progress ends at the full sample count although the tail is not decoded. For 496000
        // samples the last 16000 are counted as done without a window.
        EXPECT_EQ(task->progress()->completedUnitCount(), static_cast<std::int64_t>(c.samples));
        EXPECT_EQ(task->progress()->totalUnitCount(), static_cast<std::int64_t>(c.samples));
    }
}

TEST(TranscribeTask, AnArrayTooShortForAWindowGivesAnEmptyEnglishResult)
{
    Pipeline pipeline;
    // Exactly 16000 samples is the longest input that gives no window. The run still returns a
    // result instead of throwing, with "en" as the language since no decoding supplied one.
    const auto result = pipeline.task()->run(rampSamples(16000));
    EXPECT_EQ(result->text(), "");
    EXPECT_TRUE(result->segments().empty());
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(result->seekTime(), std::nullopt);
    EXPECT_TRUE(pipeline.featureExtractor->inputs.empty());
}

TEST(TranscribeTask, EachWindowIsPaddedFromItsSeek)
{
    Pipeline pipeline;
    const auto samples = rampSamples(500000);
    pipeline.task()->run(samples);
    ASSERT_EQ(pipeline.featureExtractor->inputs.size(), 2u);
    for (std::size_t window = 0; window < 2; ++window) {
        const auto padded = pipeline.featureExtractor->inputs[window]->values<float>();
        // The second window starts at 480000 and holds only 20000 real samples. The rest of its
        // 480000 values must be zeros, not leftovers from the first window.
        const std::size_t seek = window * 480000;
        for (std::size_t i = 0; i < padded.size(); ++i) {
            ASSERT_EQ(padded[i], seek + i < samples.size() ? samples[seek + i] : 0.0f) << window << " at " << i;
        }
    }
}

TEST(TranscribeTask, JoinsTheWindowsIntoTheResult)
{
    Pipeline pipeline;
    const auto special = fixtureTokenizer()->specialTokens();
    auto first = std::get<DecodingResult>(FakeTextDecoder::accepted(" Hello there.", "fr"));
    // Wraps the first window's text in two timestamp tokens. They must stay in the segment's
    // tokens but leave no trace in the joined text.
    first.tokens.insert(first.tokens.begin(), special.timeTokenBegin);
    first.tokens.push_back(special.timeTokenBegin + 50);
    pipeline.textDecoder->decodings = {first, FakeTextDecoder::accepted(" General", "de"),
                                       FakeTextDecoder::accepted(" Kenobi\t")};
    const auto task = pipeline.task();

    // One sample less would drop the third window: its seek of 960000 has to be below 976001 -
    // 16000 = 960001.
    const auto result = task->run(rampSamples(960000 + 16001));

    // The pieces keep their own leading spaces, so they join without a separator. The space before
    // "Hello" and the tab after "Kenobi" are trimmed from the whole text.
    EXPECT_EQ(result->text(), "Hello there. General Kenobi");
    EXPECT_EQ(result->language(), "fr"); // the first window's, as nothing was detected
    const auto segments = result->segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].tokens, first.tokens);
    EXPECT_EQ(segments[1].text, " General");
    EXPECT_EQ(segments[2].seek, 960000);
    // The seeker numbers each window's segments after those before it.
    EXPECT_EQ(pipeline.segmentSeeker->calls[1].allSegmentsCount, 1);
    EXPECT_EQ(pipeline.segmentSeeker->calls[2].allSegmentsCount, 2);
}

TEST(TranscribeTask, TimesEveryStepOfTheRun)
{
    Pipeline pipeline;
    TranscriptionTimings start;
    start.modelLoading = 3; // fields the run does not write stay as they came
    start.pipelineStart = 1.0;
    auto decoderTimings = TranscriptionTimings{};
    decoderTimings.firstTokenTime = 500;
    decoderTimings.decodingPredictions = 0.5;
    decoderTimings.totalDecodingLoops = 7;
    auto decoded = std::get<DecodingResult>(FakeTextDecoder::accepted());
    decoded.timings = decoderTimings;
    // One decoding for each of the two windows, both carrying the same timings, so summed fields
    // come out doubled.
    pipeline.textDecoder->decodings = {decoded, decoded};
    const auto task = pipeline.task();
    task->setTimings(start);

    // The audio is 640000 samples and the clip starts at 2.5 * 16000 = 40000. Windows start at
    // 40000 and 520000, both below 624000. A lone timestamp opens a clip that runs to the end of
    // the audio.
    const auto result = task->run(rampSamples(480000 + 160000), DecodingOptions{.clipTimestamps = {2.5f}});

    const auto timings = task->timings();
    EXPECT_EQ(result->timings().fullPipeline, timings.fullPipeline);
    EXPECT_EQ(timings.pipelineStart, 1.0);
    // Only the clipped part counts as input: 40 seconds of audio less the 2.5 skipped.
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 40.0 - 2.5);
    EXPECT_EQ(timings.modelLoading, 3);
    EXPECT_EQ(timings.totalAudioProcessingRuns, 2);
    EXPECT_EQ(timings.totalLogmelRuns, 2);
    EXPECT_EQ(timings.totalEncodingRuns, 2);
    EXPECT_EQ(timings.totalDecodingWindows, 2);
    EXPECT_DOUBLE_EQ(timings.logmels, 0.5);
    EXPECT_DOUBLE_EQ(timings.encoding, 1.0);
    EXPECT_EQ(timings.audioProcessing, 0);
    // The first token time is a point in time, not a duration, so it is taken over and not summed:
    // two windows reporting 500 give 500. The loop count below is summed, 7 + 7 = 14.
    EXPECT_EQ(timings.firstTokenTime, 500);
    EXPECT_DOUBLE_EQ(timings.decodingPredictions, 1.0);
    EXPECT_EQ(timings.totalDecodingLoops, 14);
    // The loop time of a window includes its stages: 0.25 for the features, 0.5 for the encoder
    // and 1.0 for the decoder.
    EXPECT_DOUBLE_EQ(timings.decodingLoop, 2 * (0.25 + 0.5 + 1.0));
    // Measured against the absolute time at which the caller's pipeline started.
    EXPECT_GT(timings.fullPipeline, 700'000'000);
    EXPECT_EQ(timings.totalDecodingFallbacks, 0);
}

class FailingAudioProcessor : public AudioProcessor {
public:
    // Returns null for any range, so the run fails at its first window before the features are
    // computed.
    std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float>, std::int64_t, std::int64_t) const override
    {
        return nullptr;
    }
};

TEST(TranscribeTask, AStageGivingNothingEndsTheRun)
{
    // The nilAtCall indices count from 0, so {1} lets the first window through and fails the
    // second. The failing processor gives nothing from the start, which is why its case expects no
    // finished window.
    const struct {
        const char* message;
        std::function<void(Pipeline&)> arrange;
        bool failingProcessor;
    } cases[] = {
        {"Audio samples are nil", [](Pipeline&) {}, true},
        {"Mel output is nil", [](Pipeline& p) { p.featureExtractor->nilAtCall = {1}; }, false},
        {"Encoder output is nil", [](Pipeline& p) { p.audioEncoder->nilAtCall = {1}; }, false},
    };
    for (const auto& c : cases) {
        Pipeline pipeline;
        c.arrange(pipeline);
        std::vector<std::size_t> reported;
        const auto task =
            pipeline.task(nullptr, c.failingProcessor ? std::make_shared<FailingAudioProcessor>() : nullptr);
        task->segmentDiscoveryCallback = [&](const auto& segments) { reported.push_back(segments.size()); };
        // A try block instead of EXPECT_THROW lets the test compare the error's value, message
        // included. Reaching ADD_FAILURE means that the run returned normally.
        try {
            task->run(rampSamples(960000));
            ADD_FAILURE() << c.message;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error, WhisperError::transcriptionFailed(c.message));
        }
        // What the run did before the failure stays done.
        const auto expectedWindows = c.failingProcessor ? 0u : 1u;
        EXPECT_EQ(reported.size(), expectedWindows) << c.message;
        EXPECT_EQ(task->timings().totalDecodingWindows, expectedWindows) << c.message;
        EXPECT_EQ(task->progress()->completedUnitCount(), 480000 * static_cast<std::int64_t>(expectedWindows))
            << c.message;
    }
}

// Asks to stop the run while it preprocesses a window.
class StoppingTask : public TranscribeTask {
public:
    using TranscribeTask::TranscribeTask;
    // Stays null unless a test sets it, so the hook does nothing when the stop is to come from
    // another stage.
    std::stop_source* source = nullptr;
    void windowPreprocess(const std::shared_ptr<platform::MLMultiArray>&, std::int64_t, std::int64_t,
                          std::stop_token) override
    {
        // This only requests the stop. The hook returns normally, and the exception comes from the
        // run's own check after it.
        if (source) source->request_stop();
    }
};

TEST(TranscribeTask, CancellationIsCheckedAfterTheAudioTheFeaturesAndBeforeDecoding)
{
    enum class StopAt { audio, features, encoder };
    for (const auto stage : {StopAt::audio, StopAt::features, StopAt::encoder}) {
        Pipeline pipeline;
        std::stop_source source;
        auto task = pipeline.task<StoppingTask>();
        const auto stop = [&] { source.request_stop(); };
        // Each stage stops the run from inside its own call, so the next stage in line shows
        // whether the token was checked in between.
        if (stage == StopAt::audio) task->source = &source;
        if (stage == StopAt::features) pipeline.featureExtractor->onCall = stop;
        if (stage == StopAt::encoder) pipeline.audioEncoder->onCall = stop;

        EXPECT_THROW(task->run(rampSamples(100000), std::nullopt, {}, source.get_token()), platform::CancellationError);
        // A stop in the audio hook keeps the extractor from running. A stop in the extractor
        // leaves one extractor call and no encoder call. A stop in the encoder leaves one call of
        // each, and the decoder is not reached in any of the three.
        EXPECT_EQ(pipeline.featureExtractor->inputs.size(), stage == StopAt::audio ? 0u : 1u);
        EXPECT_EQ(pipeline.audioEncoder->calls, stage == StopAt::encoder ? 1u : 0u);
        EXPECT_TRUE(pipeline.textDecoder->decoded.empty());
    }
}

TEST(TranscribeTask, ASeekerThatDoesNotMoveOnAdvancesByTheWindow)
{
    // A seeker that stays put or steps back would repeat the same window forever, so the seek
    // moves by the window size instead. A maximum of 100000 caps the seeker's 480000, giving
    // starts 100000 apart up to 500000, which is below 520000 - 16000. A maximum of 0 would leave
    // no movement at all, so the window size is used again.
    const struct {
        std::int64_t seekerStep;
        std::optional<int> maxWindowSeek;
        std::vector<Window> expected;
    } cases[] = {
        {0, std::nullopt, {{0, 480000}, {480000, 40000}}},
        {-100, std::nullopt, {{0, 480000}, {480000, 40000}}},
        {480000,
         100000,
         {{0, 480000}, {100000, 420000}, {200000, 320000}, {300000, 220000}, {400000, 120000}, {500000, 20000}}},
        {480000, 0, {{0, 480000}, {480000, 40000}}},
    };
    for (const auto& c : cases) {
        Pipeline pipeline;
        pipeline.segmentSeeker->find = [step = c.seekerStep](const DecodingResult& result, std::int64_t count,
                                                             std::int64_t seek, std::int64_t size) {
            return std::pair{seek + step,
                             std::optional(std::vector{FakeSegmentSeeker::segment(result, count, seek, size)})};
        };
        pipeline.task()->run(rampSamples(520000), DecodingOptions{.maxWindowSeek = c.maxWindowSeek});
        EXPECT_EQ(windows(*pipeline.segmentSeeker), c.expected) << c.seekerStep;
    }
}

TEST(TranscribeTask, ClipsCountTheirSamplesAndStayInsideTheAudio)
{
    // Timestamps are pairs of start and end in seconds, at 16000 samples each: {0, 10, 20, 30}
    // becomes (0, 160000) and (320000, 480000). The gap between clips is not decoded and not
    // counted, so the total is 320000 and not 480000.
    const struct {
        std::vector<float> clipTimestamps;
        std::size_t samples;
        std::vector<Window> expected;
        std::int64_t total;
    } cases[] = {
        {{0, 10, 20, 30}, 480000, {{0, 160000}, {320000, 160000}}, 320000},
        {{0, 60}, 160000, {{0, 160000}}, 160000}, // the end is cut to the audio
        {{-2, 5}, 160000, {{0, 80000}}, 80000},   // and the start
        {{5, 2}, 160000, {}, 0},                  // a reversed clip has nothing to do
        {{30}, 160000, {}, 0},
    };
    for (const auto& c : cases) {
        Pipeline pipeline;
        const auto task = pipeline.task();
        std::vector<std::int64_t> completed;
        task->segmentDiscoveryCallback = [&](const auto&) {
            completed.push_back(task->progress()->completedUnitCount());
        };
        task->run(rampSamples(c.samples), DecodingOptions{.clipTimestamps = c.clipTimestamps});
        EXPECT_EQ(windows(*pipeline.segmentSeeker), c.expected) << c.clipTimestamps.size();
        EXPECT_EQ(task->progress()->totalUnitCount(), c.total);
        // Clips that leave nothing to do still end with equal counts, here 0 of 0.
        EXPECT_EQ(task->progress()->completedUnitCount(), c.total);
        if (c.total == 320000) {
            // Each window's progress is set after its segments are reported.
            EXPECT_THAT(completed, ElementsAre(0, 160000));
        }
    }
}

TEST(TranscribeTask, ProgressOfAClipFollowsTheSeek)
{
    Pipeline pipeline;
    auto progress = std::make_shared<Progress>();
    const auto task = pipeline.task(progress);
    pipeline.segmentSeeker->find = [&](const DecodingResult& result, std::int64_t count, std::int64_t seek,
                                       std::int64_t size) {
        // Advances less than a clip's length, so a clip takes two windows and its progress can be
        // seen halfway.
        return std::pair{seek + 100000,
                         std::optional(std::vector{FakeSegmentSeeker::segment(result, count, seek, size)})};
    };
    std::vector<std::int64_t> seen;
    // The extractor runs early in a window, so it sees the progress left by the windows before.
    pipeline.featureExtractor->onCall = [&] { seen.push_back(progress->completedUnitCount()); };
    task->run(rampSamples(480000), DecodingOptions{.clipTimestamps = {0, 10, 20, 30}});
    // Clip (0, 160000) in windows at 0 and 100000, then clip (320000, 480000) at 320000 and 420000.
    EXPECT_THAT(seen, ElementsAre(0, 100000, 160000, 260000));
    // A progress object given by the caller is used itself, not replaced by the task's own.
    EXPECT_EQ(task->progress(), progress);
}

TEST(TranscribeTask, ASkippedWindowReportsNothingButStillResetsTheDecoder)
{
    Pipeline pipeline;
    pipeline.segmentSeeker->find = [](const DecodingResult& result, std::int64_t count, std::int64_t seek,
                                      std::int64_t size) {
        // An absent list marks the window as skipped, which differs from an empty list. The seek
        // still moves on.
        auto segments = seek == 0 ? std::nullopt
                                  : std::optional(std::vector{FakeSegmentSeeker::segment(result, count, seek, size)});
        return std::pair{seek + size, segments};
    };
    const auto task = pipeline.task();
    std::vector<std::int64_t> reported;
    task->segmentDiscoveryCallback = [&](const auto& segments) { reported.push_back(segments.front().seek); };
    std::vector<std::int64_t> progressSeen;
    pipeline.featureExtractor->onCall = [&] { progressSeen.push_back(task->progress()->completedUnitCount()); };

    const auto result = task->run(rampSamples(960000 + 16001));

    EXPECT_THAT(reported, ElementsAre(480000, 960000));
    // The skipped window leaves progress at 0, so the second window also starts at 0. Progress
    // follows the seek and not a sum of window sizes, so it catches up to 960000 after the second
    // window.
    EXPECT_THAT(progressSeen, ElementsAre(0, 0, 960000));
    // Three windows were decoded, but the skipped one is not counted.
    EXPECT_EQ(task->timings().totalDecodingWindows, 2);
    EXPECT_EQ(result->segments().size(), 2u);
    // One reset after every window, skipped or not, back to the prompt over the whole cache.
    const auto prompt = static_cast<std::int64_t>(pipeline.textDecoder->inputs->initialPrompt().size());
    // These pairs hold the position a reset goes back to and the cache length it covers, not a
    // seek and a size.
    EXPECT_THAT(pipeline.textDecoder->inputs->resets,
                ElementsAre(Window{prompt, 448}, Window{prompt, 448}, Window{prompt, 448}));
}

TEST(TranscribeTask, TheDecoderRestartsFromThePromptOverTheWholeCacheWhateverTheSampleLength)
{
    // The cache holds 448 positions. A window may open the position after its last step, which a
    // reset over the sample length would leave open; a sample length beyond the cache has no
    // positions to reset and must not end the run after its first window.
    for (const int sampleLength : {100, 448, 1000}) {
        SCOPED_TRACE("sample length " + std::to_string(sampleLength));
        Pipeline pipeline;
        pipeline.task()->run(rampSamples(960000 + 16001), DecodingOptions{.sampleLength = sampleLength});
        auto& inputs = *pipeline.textDecoder->inputs;
        const auto prompt = static_cast<std::int64_t>(inputs.initialPrompt().size());
        EXPECT_EQ(prompt, 4); // start of transcript, language, task, first timestamp
        EXPECT_THAT(inputs.resets, ElementsAre(Window{prompt, 448}, Window{prompt, 448}, Window{prompt, 448}));
        ASSERT_EQ(pipeline.textDecoder->decoded.size(), 3u);
        // The cache length at the start shows that no window continues from where the one before
        // stopped.
        for (const auto& decoding : pipeline.textDecoder->decoded) EXPECT_EQ(decoding.cacheLengthAtStart, prompt);
        for (std::int64_t i = 0; i < 448; ++i) {
            // After the last reset, the update mask marks just the position to write next, 4. The
            // padding mask below leaves 0 to 4 open and holds -10000 from 5 to 447.
            ASSERT_EQ(inputs.kvCacheUpdateMask()->value(i), i == prompt ? 1 : 0) << i;
            ASSERT_EQ(inputs.decoderKeyPaddingMask()->value(i), i <= prompt ? 0 : -10000) << i;
        }
    }

    Pipeline withoutPrefill;
    // Without the prefilled prompt there is nothing to keep, so the reset goes back to 0, and the
    // decoder is not asked to prefill for a language.
    withoutPrefill.task()->run(rampSamples(16001), DecodingOptions{.usePrefillPrompt = false});
    EXPECT_THAT(withoutPrefill.textDecoder->inputs->resets, ElementsAre(Window{0, 448}));
    EXPECT_TRUE(withoutPrefill.textDecoder->prefillLanguages.empty());
}

// Rewrites each window's segments before they are reported.
class ShoutingTask : public TranscribeTask {
public:
    using TranscribeTask::TranscribeTask;
    // The returned list replaces the seeker's, both for the callback and for the result.
    std::vector<TranscriptionSegment>
    windowPostProcess(std::int64_t, std::int64_t, std::vector<TranscriptionSegment> segments, std::stop_token) override
    {
        for (auto& segment : segments) segment.text += "!";
        return segments;
    }
};

TEST(TranscribeTask, TheSegmentCallbackGetsEachWindowsProcessedSegmentsBeforeTheyJoin)
{
    Pipeline pipeline;
    pipeline.segmentSeeker->find = [](const DecodingResult& result, std::int64_t count, std::int64_t seek,
                                      std::int64_t size) {
        auto segments = std::vector{FakeSegmentSeeker::segment(result, count, seek, size)};
        // The second window gives a list that is present but empty. That is not a skip, so the
        // callback still runs and receives no segments.
        if (seek > 0) segments.clear();
        return std::pair{seek + size, std::optional(segments)};
    };
    const auto task = pipeline.task<ShoutingTask>();
    std::vector<std::vector<std::string>> reported;
    task->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
        std::vector<std::string> texts;
        for (const auto& segment : segments) texts.push_back(segment.text);
        reported.push_back(texts);
    };
    const auto result = task->run(rampSamples(480000 + 16001));
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{" Hello!"}, {}}));
    // The result holds the processed text, so the hook's changes are not limited to what the
    // callback sees.
    EXPECT_EQ(result->segments().front().text, " Hello!");
}

TEST(TranscribeTask, WordTimingsDropEmptySegmentsAndPushTheSeek)
{
    Pipeline pipeline;
    auto decoded = std::get<DecodingResult>(FakeTextDecoder::accepted());
    // Word timing needs alignment weights from the decoder. The contents do not matter here, since
    // the fake seeker makes up the words.
    decoded.cache = DecodingCache{.alignmentWeights = smallArray()};
    pipeline.textDecoder->decodings = {decoded, decoded, decoded};
    pipeline.segmentSeeker->find = [](const DecodingResult& result, std::int64_t count, std::int64_t seek,
                                      std::int64_t) {
        // Proposes a step of 100000, which the word timings then have to outdo.
        return std::pair{seek + 100000, std::optional(std::vector{FakeSegmentSeeker::segment(result, count, seek, 1)})};
    };
    pipeline.segmentSeeker->addWords = [](const std::vector<TranscriptionSegment>& segments,
                                          std::int64_t seek) -> std::optional<std::vector<TranscriptionSegment>> {
        if (seek > 500000) return std::nullopt; // as if the seeker had skipped the window
        auto timed = segments;
        timed.push_back(segments.front());
        // This segment must be dropped before the seek is chosen. If it were kept, its end of 99
        // seconds would put the seek at 1584000, past the audio, and the run would end after one
        // window.
        timed.back().start = timed.back().end = 99; // a word span of no length
        // Ends the kept segment 300000 samples after the window's start, so the next seek is
        // 300000 and not the proposed 100000.
        timed.front().end = static_cast<float>(seek + 300000) / 16000;
        timed.front().words =
            std::vector{WordTiming{.word = " Hello", .start = 0.5f, .end = 0.75f, .probability = 0.9f}};
        return timed;
    };
    const EngineLogCapture log;
    const auto task = pipeline.task();
    // The length leaves room for three windows: 600000 is below 716000 - 16000 = 700000, while the
    // seeker's next proposal, 700000, is not.
    const auto result = task->run(rampSamples(716000), DecodingOptions{.wordTimestamps = true});

    // The last kept segment's end moves the seek past the seeker's choice.
    EXPECT_EQ(windows(*pipeline.segmentSeeker), (std::vector<Window>{{0, 480000}, {300000, 416000}, {600000, 116000}}));
    ASSERT_EQ(pipeline.segmentSeeker->wordCalls.size(), 3u);
    const auto& call = pipeline.segmentSeeker->wordCalls[1];
    // The second window is told where speech last ended, at the first window's kept segment:
    // 300000 / 16000 = 18.75 seconds.
    EXPECT_EQ(call.lastSpeechTimestamp, 18.75f);
    // The options above name no punctuation, so these are the defaults, passed on to the seeker
    // unchanged.
    EXPECT_EQ(call.prependPunctuations, "\"'\u201C\u00A1\u00BF([{-");
    EXPECT_EQ(call.appendPunctuations, "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001");
    EXPECT_EQ(result->segments().size(), 2u);
    // The third window counts as an alignment run because the seeker was called, but not as a
    // decoding window because it gave nothing back.
    EXPECT_EQ(task->timings().totalTimestampAlignmentRuns, 3);
    EXPECT_EQ(task->timings().totalDecodingWindows, 2); // the seeker's copy of the timings is dropped
    EXPECT_THAT(log.lines(), ::testing::Contains("[0.5 -> 0.75] prob: 0.9, word:  Hello"));

    // Without alignment weights there is nothing to time.
    Pipeline plain;
    // The option is on, yet the default decoding carries no weights, so the seeker is not called
    // for words and the run goes on.
    plain.task()->run(rampSamples(16001), DecodingOptions{.wordTimestamps = true});
    EXPECT_TRUE(plain.segmentSeeker->wordCalls.empty());
}

TEST(TranscribeTask, TheLoggerLevelDecidesVerbosity)
{
    for (const auto level :
         {bracken::Logging::LogLevel::debug, bracken::Logging::LogLevel::info, bracken::Logging::LogLevel::none}) {
        Pipeline pipeline;
        const EngineLogCapture log(level);
        // The option is set against the logger on purpose: true only when the level is none. The
        // seeker's flag then has to follow the level, not the option.
        pipeline.task()->run(rampSamples(16001), DecodingOptions{.verbose = level == bracken::Logging::LogLevel::none});
        EXPECT_EQ(pipeline.segmentSeeker->calls.front().verbose, level != bracken::Logging::LogLevel::none);
        const auto lines = log.lines();
        const bool debug = level == bracken::Logging::LogLevel::debug;
        // The segments are printed only at debug, while the line with the window's time range also
        // appears at info.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Segments for window:"), debug ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[0.00 --> 1.00]  Hello"), debug ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Decoding 0.00s - 1.00s"),
                  level == bracken::Logging::LogLevel::none ? 0 : 1);
        if (debug) {
            // A superset match allows for other debug lines and any order.
            EXPECT_THAT(lines, ::testing::IsSupersetOf({"Decoding seek clips: [(0, 16001)]", "Decoding Seek: 0 (0.00s)",
                                                        "Decoding Window Size: 16001 (1.00s)",
                                                        "Starting pipeline at: 2025-01-06 00:00:00 +0000",
                                                        "Prefill prompt: [\"<|startoftranscript|>\", \"<|en|>\", "
                                                        "\"<|transcribe|>\", \"<|0.00|>\"]"}));
        }
    }
}

TEST(TranscribeTask, TheProgressCallbackSeesWindowNumbersAndCannotStopTheRun)
{
    Pipeline pipeline;
    // The second decoding is rejected and retried, so three windows take four decodings. The
    // fourth is not in this list and comes from the fake's default.
    pipeline.textDecoder->decodings = {FakeTextDecoder::accepted(), FakeTextDecoder::needingFallback(),
                                       FakeTextDecoder::accepted()};
    std::vector<std::int64_t> windowIds;
    std::vector<std::string> texts;
    auto task = pipeline.task();
    task->run(rampSamples(960000 + 16001), std::nullopt, [&](const TranscriptionProgress& progress) {
        windowIds.push_back(progress.windowId);
        texts.push_back(progress.text);
        // Answers false each time. The decoder receives the answer, but the loop over windows does
        // not act on it, so all three windows still reach the seeker.
        return std::optional(false);
    });
    // Windows with segments so far minus fallbacks so far.
    EXPECT_THAT(windowIds, ElementsAre(0, 1, 0, 1));
    EXPECT_THAT(texts, ElementsAre(" Hel", " Hel", " Hel", " Hel"));
    EXPECT_THAT(pipeline.textDecoder->callbackAnswers, ElementsAre(false, false, false, false));
    EXPECT_EQ(pipeline.segmentSeeker->calls.size(), 3u);

    // Without a caller's callback, and once the task is gone, the decoder hears nothing back.
    Pipeline quiet;
    auto quietTask = quiet.task();
    quietTask->run(rampSamples(16001));
    EXPECT_THAT(quiet.textDecoder->callbackAnswers, ElementsAre(std::nullopt));
    task->run(rampSamples(16001), std::nullopt, [](const TranscriptionProgress&) { return std::optional(true); });
    // This copy outlives the run. It goes on answering with the caller's value while the task
    // exists, and must not keep the task alive itself.
    const auto wrapper = pipeline.textDecoder->lastCallback;
    EXPECT_EQ(wrapper(TranscriptionProgress{}), std::optional(true));
    pipeline.textDecoder->lastCallback = nullptr;
    quietTask.reset();
    task.reset();
    // An empty answer shows that the wrapper noticed the task was gone. Had it owned the task, the
    // caller's true would have come back.
    EXPECT_EQ(wrapper(TranscriptionProgress{}), std::nullopt);
}

TEST(TranscribeTask, TheProgressCallbackMayRunOnTheDecodersThreads)
{
    Pipeline pipeline;
    pipeline.textDecoder->callbackFromThreads = true;
    pipeline.textDecoder->decodings = {FakeTextDecoder::needingFallback()};
    // Callbacks may run at the same time on several threads, so the shared vector needs a lock.
    std::mutex mutex;
    std::vector<std::int64_t> windowIds;
    auto task = pipeline.task();
    task->run(rampSamples(960000 + 16001), std::nullopt, [&](const TranscriptionProgress& progress) {
        const std::lock_guard lock(mutex);
        windowIds.push_back(progress.windowId);
        return std::optional(true);
    });
    task.reset(); // threads still reporting now hear nothing back
    // The threads must be gone before this scope ends: the mutex and the vector are declared after
    // the pipeline and so are destroyed before it, while a late callback could still use them.
    pipeline.textDecoder->callbackThreads.clear();
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(windowIds.empty());
    // Reports race with the run's counters, so only the range is fixed. With 0 to 3 windows and 0
    // or 1 fallbacks, the difference lies between 0 - 1 = -1 and 3 - 0 = 3.
    for (const auto id : windowIds) EXPECT_TRUE(id >= -1 && id <= 3) << id;
}

TEST(TranscribeTask, NeedsATokenizerAndEveryStage)
{
    Pipeline pipeline;
    const auto task = pipeline.task();
    // The tokenizer can be changed after construction, so it is checked when the run starts.
    task->tokenizer = nullptr;
    EXPECT_THROW(task->run(rampSamples(16001)), WhisperError);
    // A missing stage is refused earlier, in the constructor, and with a different exception type
    // than a run without a tokenizer.
    EXPECT_THROW(TranscribeTask(TranscriptionTimings{}, nullptr, nullptr, nullptr, pipeline.featureExtractor,
                                pipeline.segmentSeeker, pipeline.textDecoder, fixtureTokenizer()),
                 std::invalid_argument);
}

} // namespace
} // namespace quillon::testing
