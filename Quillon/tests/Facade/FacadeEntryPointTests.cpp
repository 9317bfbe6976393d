// The facade's routing of one array, its several-arrays batching and its file entries, with the
// transcription run itself replaced so that every path can be told apart.
#include "FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon::testing {
namespace {

// 480000 samples are 30 s at the 16000 samples per second used throughout these tests.
constexpr std::int64_t window = 480000;

// The sample count is the text of both the result and its single segment, so a test can read back
// which array an answer belongs to. The seek defaults to 0, so a different seek seen later was put
// there by the facade.
std::shared_ptr<TranscriptionResult> resultFor(std::size_t samples, std::int64_t seek = 0)
{
    TranscriptionSegment segment{.seek = seek, .start = 0, .end = 1, .text = std::to_string(samples)};
    return std::make_shared<TranscriptionResult>(std::to_string(samples), std::vector{segment}, "en",
                                                 TranscriptionTimings{}, std::nullopt);
}

// An exception_ptr can only be read by rethrowing it. The pointer must not be null, and an
// exception not derived from std::exception passes through to the test.
std::string messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

// Stands in for the run: answers one result named after the sample count and reports one
// segment to the run's segment callback.
class RoutingQuillon : public Quillon {
public:
    RoutingQuillon() : Quillon(QuillonConfig{.download = false}) {}

    struct Run {
        std::size_t samples = 0;
        bool withSegmentCallback = false;
    };

    // Chunks of one call run on several threads, so the record is written under the mutex. The
    // inner scope releases it before the segment callback is called, so that a callback may take
    // its own lock or call runs() without deadlock.
    Results runTranscribeTask(std::span<const float> audioArray, const std::optional<DecodingOptions>&,
                              const TranscriptionCallback&, const SegmentDiscoveryCallback& segmentCallback,
                              std::stop_token) override
    {
        {
            const std::lock_guard lock(mutex_);
            runs_.push_back(Run{audioArray.size(), static_cast<bool>(segmentCallback)});
        }
        if (segmentCallback) {
            segmentCallback(resultFor(audioArray.size())->segments());
        }
        return {resultFor(audioArray.size())};
    }

    // Returns a copy taken under the lock, so iterators into it stay valid while later calls add
    // runs.
    std::vector<Run> runs() const
    {
        const std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Run> runs_;
};

// Speech, a pause in the middle, speech: the chunker cuts in the pause.
std::vector<float> twoUtterances(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    const auto middle = samples.size() / 2;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // For 40 s there are 640000 samples and the middle is 320000, so the zeros lie between
        // 288000 and 352000, about 4 s. That leaves about 18 s of tone on each side, and each side
        // fits in one window. Adding 32000 to i, instead of subtracting it from middle, keeps the
        // unsigned arithmetic from wrapping for audio shorter than 4 s.
        const bool pause = i + 32000 > middle && i < middle + 32000;
        samples[i] = pause ? 0.0F : static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 300 * i / 16000.0));
    }
    return samples;
}

// The short and the long call share these options, so the audio length alone decides whether
// chunking happens.
DecodingOptions vadOptions()
{
    DecodingOptions options;
    options.chunkingStrategy = ChunkingStrategy::vad;
    options.clipTimestamps = {0.0F};
    return options;
}

TEST(FacadeEntry, ChunksOnlyLongAudioWithTheVadStrategy)
{
    RoutingQuillon quillon;
    std::vector<std::vector<TranscriptionSegment>> facadeSegments;
    std::mutex facadeMutex; // chunks of one call run, and report, at the same time
    quillon.setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        const std::lock_guard lock(facadeMutex);
        facadeSegments.push_back(segments);
    });
    // A plain int is enough: the callback is reached from the single unchunked run, and the
    // chunked call further down must leave the count at 1.
    int passedCalls = 0;
    const SegmentDiscoveryCallback passed = [&](const std::vector<TranscriptionSegment>&) { ++passedCalls; };

    // The boundary case: exactly 480000 samples still count as one window and are not chunked. The
    // callback given to the call takes precedence, so the facade's own one stays silent.
    const std::vector<float> exactWindow(window, 0.1F);
    EXPECT_EQ(quillon.transcribe(exactWindow, vadOptions(), {}, passed).size(), 1U);
    EXPECT_EQ(passedCalls, 1);
    EXPECT_TRUE(facadeSegments.empty());

    auto longAudio = twoUtterances(40);
    // 640000 samples exceed the window, yet neither absent nor default options ask for chunking.
    // The text "640000" shows that the whole array reached one run.
    for (const auto& options : {std::optional<DecodingOptions>(), std::optional(DecodingOptions{})}) {
        const auto results = quillon.transcribe(longAudio, options);
        ASSERT_EQ(results.size(), 1U);
        EXPECT_EQ(results[0]->text(), std::to_string(longAudio.size()));
    }
    ASSERT_EQ(facadeSegments.size(), 2U); // the facade's callback stands in for an absent one
    // Emptied so that the seeks gathered below come from the chunked call alone.
    facadeSegments.clear();

    // The record keeps growing over the test, with three runs so far, so the chunked call is
    // measured by the difference.
    const auto before = quillon.runs().size();
    const auto results = quillon.transcribe(longAudio, vadOptions(), {}, passed);
    const auto runs = quillon.runs();
    ASSERT_EQ(runs.size() - before, 2U);
    ASSERT_EQ(results.size(), 2U);
    // Still 1: the chunks reported to the facade's callback, not to the one passed with this call.
    EXPECT_EQ(passedCalls, 1);
    std::vector<std::int64_t> seeks;
    for (const auto& segments : facadeSegments) {
        seeks.push_back(segments.at(0).seek);
    }
    // Chunks may report in either order, hence the sort. The replaced run reports seek 0 for both,
    // so a second seek above 0 is the chunk's offset added by the facade, and the second result
    // must carry the same offset.
    std::sort(seeks.begin(), seeks.end());
    ASSERT_EQ(seeks.size(), 2U);
    EXPECT_EQ(seeks[0], 0);
    EXPECT_GT(seeks[1], 0);
    EXPECT_EQ(results[1]->segments().at(0).seek, seeks[1]);
    for (auto run = runs.begin() + static_cast<std::ptrdiff_t>(before); run != runs.end(); ++run) {
        EXPECT_LE(static_cast<std::int64_t>(run->samples), window);
    }
}

// Stands in for the whole array entry: records when each array's run starts and ends.
class BatchQuillon : public Quillon {
public:
    BatchQuillon() : Quillon(QuillonConfig{.download = false}) {}

    // Called between the "start" and "end" events with no lock held, so it may block one run while
    // others go on. Like the failing set, it is read without a lock and has to be set before the
    // runs begin.
    std::function<void(std::size_t)> beforeFinishing;
    std::set<std::size_t> failing;

    Results transcribe(std::span<const float> audioArray, const std::optional<DecodingOptions>&,
                       const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback,
                       std::stop_token) override
    {
        const auto id = audioArray.size();
        event("start", id);
        // Called without a check, unlike the segment callback: an empty function here would throw
        // std::bad_function_call and turn the array's outcome into a failure.
        callback(TranscriptionProgress{});
        if (segmentCallback) {
            segmentCallback(resultFor(id)->segments());
        }
        if (beforeFinishing) {
            beforeFinishing(id);
        }
        // Recorded before the throw, so a failing array also counts as ended when the batches are
        // checked.
        event("end", id);
        if (failing.contains(id)) {
            throw WhisperError::transcriptionFailed("failed " + std::to_string(id));
        }
        return {resultFor(id)};
    }
    using Quillon::transcribe;

    std::vector<std::pair<std::string, std::size_t>> events() const
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void event(const std::string& name, std::size_t id)
    {
        const std::lock_guard lock(mutex_);
        events_.emplace_back(name, id);
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> events_;
};

// Arrays of 1, 2, ... samples, so that each run knows its array.
std::vector<std::vector<float>> numberedArrays(std::size_t count)
{
    std::vector<std::vector<float>> arrays;
    for (std::size_t i = 1; i <= count; ++i) {
        // Forwards a count and a value, so i = 3 adds {0, 0, 0}. Starting at 1 keeps the ids
        // distinct and non-empty.
        arrays.emplace_back(i, 0.0F);
    }
    return arrays;
}

std::optional<DecodingOptions> workers(int count)
{
    DecodingOptions options;
    options.concurrentWorkerCount = count;
    return options;
}

TEST(FacadeEntry, RunsBatchesOneAfterAnotherAndKeepsTheInputOrder)
{
    BatchQuillon quillon;
    // Array 2 shares a batch with array 1 and has later batches behind it, so its failure must
    // disturb neither.
    quillon.failing = {2};
    std::mutex mutex;
    std::map<std::size_t, std::int64_t> windowIds;
    std::map<std::size_t, std::int64_t> seeks;
    quillon.setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        const std::lock_guard lock(mutex);
        // The segment's text is the array's id. Array 3 reports seek 0 and has offset 300, so 300
        // is expected under key 3. Array 2 reports before it fails and so has an entry too.
        seeks[std::stoul(segments.at(0).text)] = segments.at(0).seek;
    });
    std::size_t progressCalls = 0;
    const TranscriptionCallback callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        const std::lock_guard lock(mutex);
        ++progressCalls;
        // Each run sends a default progress. Without an own window id stamped on it by the facade,
        // all five would fall on one key and the map would hold a single entry.
        windowIds[static_cast<std::size_t>(progress.windowId) + 1] = progress.windowId;
        return std::nullopt;
    };

    const auto outcomes = quillon.transcribeWithOptions(numberedArrays(5), {std::nullopt, workers(2), {}, {}, {}},
                                                        std::vector<std::int64_t>{100, 200, 300, 400, 500}, callback);

    ASSERT_EQ(outcomes.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 1) {
            EXPECT_EQ(messageOf(outcomes[i].error()), "failed 2");
        } else {
            EXPECT_EQ(outcomes[i].value().at(0)->text(), std::to_string(i + 1));
        }
        EXPECT_EQ(seeks.at(i + 1), static_cast<std::int64_t>(100 * (i + 1)));
    }
    EXPECT_EQ(progressCalls, 5U);
    EXPECT_EQ(windowIds.size(), 5U);

    // Batches {1, 2}, {3, 4}, {5}: a batch starts once the one before has ended.
    const auto events = quillon.events();
    // Ids 1 and 2 give 0, 3 and 4 give 1, and 5 gives 2.
    const auto batchOf = [](std::size_t id) { return (id - 1) / 2; };
    std::map<std::size_t, std::size_t> endsPerBatch;
    for (const auto& [name, id] : events) {
        if (name == "end") {
            ++endsPerBatch[batchOf(id)];
        } else if (batchOf(id) > 0) {
            // The events are in recorded order, so at the start of array 5 the ends of both 3 and
            // 4 must already have been counted.
            EXPECT_EQ(endsPerBatch[batchOf(id) - 1], 2U) << "array " << id;
        }
    }
}

TEST(FacadeEntry, ARunThatFinishesFirstStillLandsInItsPlace)
{
    BatchQuillon quillon;
    std::mutex mutex;
    std::condition_variable changed;
    bool lastDone = false;
    // Taken here, under the lock: the "end" events are recorded after this returns, in either order.
    std::vector<std::size_t> finishing;
    // Array 1 waits for array 3, which works only if they run at the same time: a worker count of
    // 0 must therefore put all three in one batch, or the wait would never end.
    quillon.beforeFinishing = [&](std::size_t id) {
        std::unique_lock lock(mutex);
        if (id == 3) {
            lastDone = true;
            changed.notify_all();
        } else if (id == 1) {
            // Waiting releases the mutex so that array 3 can enter. The predicate covers the case
            // where array 3 was here first and its notification has already passed.
            changed.wait(lock, [&] { return lastDone; });
        }
        finishing.push_back(id);
    };

    const auto outcomes = quillon.transcribeWithResults(numberedArrays(3), workers(0));
    ASSERT_EQ(outcomes.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].value().at(0)->text(), std::to_string(i + 1));
    }
    EXPECT_LT(std::find(finishing.begin(), finishing.end(), 3U), std::find(finishing.begin(), finishing.end(), 1U));
}

TEST(FacadeEntry, UnbalancedOrEmptyInputsAndNegativeWorkerCounts)
{
    BatchQuillon quillon;
    // A mismatch comes back as one failed outcome instead of an exception. Another number of
    // outcomes turns into a "size" text, which makes the comparison fail readably.
    const auto single = [](const std::vector<Quillon::ResultsOutcome>& outcomes) {
        return outcomes.size() == 1 ? messageOf(outcomes[0].error()) : "size " + std::to_string(outcomes.size());
    };
    EXPECT_EQ(single(quillon.transcribeWithOptions(numberedArrays(3), {{}, {}})),
              "The number of audio arrays and decoding options must be balanced.");
    EXPECT_EQ(single(quillon.transcribeWithOptions(numberedArrays(3), {{}, {}, {}}, std::vector<std::int64_t>{0, 1})),
              "The number of audio arrays and seek offset indexes must be balanced.");
    // Nothing to transcribe is balanced with no options, so the answer is empty and not an error.
    EXPECT_TRUE(quillon.transcribeWithOptions({}, {}).empty());

    // A negative count still gives one outcome per array.
    const auto outcomes = quillon.transcribe(numberedArrays(4), workers(-1));
    ASSERT_EQ(outcomes.size(), 4U);
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.has_value());
    }
}

TEST(FacadeEntry, SeveralFilesKeepTheirPlacesAndReportTheirStates)
{
    platform::TemporaryDirectory folder{"facade-files"};
    writeToneWav(folder / "a.wav", 0.5);
    // 0.25 s at 8000 Hz are 2000 samples in the file. The expected text "4000" shows that they
    // were resampled to 16000 Hz before the run.
    writeToneWav(folder / "c.wav", 0.25, 8000);
    RoutingQuillon quillon;
    std::vector<TranscriptionState> states;
    quillon.setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });

    const auto outcomes = quillon.transcribeWithResults(std::vector<std::string>{
        (folder / "a.wav").string(), (folder / "b.wav").string(), (folder / "c.wav").string()});

    ASSERT_EQ(outcomes.size(), 3U);
    EXPECT_EQ(outcomes[0].value().at(0)->text(), "8000");
    // b.wav was never written. Its failure keeps the middle place and does not stop c.wav.
    EXPECT_FALSE(outcomes[1].isSuccess());
    EXPECT_EQ(outcomes[2].value().at(0)->text(), "4000");
    // The states are reported once for the whole call, not once per file.
    EXPECT_EQ(states, (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                   TranscriptionState::finished}));

    states.clear();
    // With a single path the load failure is thrown, and the state stays at converting because no
    // later step is reached.
    EXPECT_ANY_THROW(quillon.transcribe((folder / "b.wav").string()));
    EXPECT_EQ(states, std::vector{TranscriptionState::convertingAudio});
    EXPECT_EQ(quillon.transcribeFirst((folder / "a.wav").string())->text(), "8000");

    // Caught by hand because both the error case and the message are checked. FAIL covers a call
    // that returns normally.
    try {
        quillon.detectLanguage((folder / "b.wav").string());
        FAIL() << "expected an error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
        EXPECT_EQ(std::string(error.what()), "Resource path does not exist " + (folder / "b.wav").string());
    }
}

} // namespace
} // namespace quillon::testing
