// A whole recording through the window loop with the engine's own stages on a generated micro
// Whisper model (width 64, two layers each side, the real vocabulary). The weights are random,
// so the words are nonsense; what must hold is the shape of the result.
#include "Quillon/Core/TranscribeTask.hpp"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "Quillon/Core/AudioEncoder.hpp"
#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Text/SegmentSeeker.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/tests/Decoding/DecodingTestSupport.hpp"
#include "Quillon/tests/Pipeline/PipelineFakes.hpp"

namespace quillon::testing {
namespace {

// The function-local static builds the model on the first call and keeps it for the rest of the
// process, so the tests share one copy.
const MicroWhisperModel& microWhisper()
{
    static const MicroWhisperModel model("window-loop-micro-whisper", 31);
    return model;
}

// The engine's stages over the micro model, as the facade would load them.
struct Stages {
    std::shared_ptr<FeatureExtractor> featureExtractor = std::make_shared<FeatureExtractor>();
    std::shared_ptr<AudioEncoder> audioEncoder = std::make_shared<AudioEncoder>();
    // Left without a default here because the constructor takes it, which lets a test put in a
    // subclass that watches the decoding.
    std::shared_ptr<TextDecoder> textDecoder;
    std::shared_ptr<SegmentSeeker> segmentSeeker = std::make_shared<SegmentSeeker>();

    explicit Stages(std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>())
        : textDecoder(std::move(decoder))
    {
        const auto& micro = microWhisper();
        featureExtractor->loadModel(micro.model("MelSpectrogram"), platform::MLComputeUnits::cpuOnly, false);
        audioEncoder->loadModel(micro.model("AudioEncoder"), platform::MLComputeUnits::cpuOnly, false);
        textDecoder->loadModel(micro.model("TextDecoder"), platform::MLComputeUnits::cpuOnly, false);
        // The tokenizer and the multilingual flag are set by hand. Without the flag the run would
        // not ask for a language detection, and the detection test would lose its subject.
        textDecoder->tokenizer = fixtureTokenizer();
        textDecoder->isModelMultilingual = true;
    }

    // Each call gives a new task with its own timings over the same loaded stages. No clock is
    // passed, unlike in Pipeline::task, so the timings are not those of a manual clock.
    std::unique_ptr<TranscribeTask> task() const
    {
        return std::make_unique<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr, audioEncoder,
                                                featureExtractor, segmentSeeker, textDecoder, fixtureTokenizer());
    }
};

// 45 s of a warbling tone.
std::vector<float> recording()
{
    // 720000 samples at 16 kHz are 45 seconds, more than one window of 480000 samples, so the loop
    // has to go round again.
    std::vector<float> samples(720000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double time = static_cast<double>(i) / 16000.0;
        // The amplitude of 0.3 keeps the samples well inside the range from -1 to 1. Because the
        // wobble is multiplied by the time, the pitch swings wider as the recording goes on.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 30 * std::sin(time)) * time));
    }
    return samples;
}

// Holds for random weights as well, since it looks at order and bounds and not at words. The
// reported segments must equal the final ones, so the callback has to deliver each segment once
// and in order.
void expectWellFormed(const TranscriptionResult& result, const std::vector<TranscriptionSegment>& reported)
{
    const auto segments = result.segments();
    EXPECT_EQ(segments, reported);
    std::int64_t lastSeek = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(segments[i].id, segments[i - 1].id);
        }
        // Ids must rise strictly, but seeks may repeat, because several segments can come from the
        // same window.
        EXPECT_GE(segments[i].seek, lastSeek);
        // No window may start within the last second, which begins at sample 704000.
        EXPECT_LT(segments[i].seek, 720000 - 16000);
        // A segment of zero length is accepted here.
        EXPECT_LE(segments[i].start, segments[i].end);
        lastSeek = segments[i].seek;
    }
}

// Both runs use the same stages, so anything the first leaves behind in the decoder or its inputs
// would show up as a difference in the second.
TEST(MicroWhisperTranscription, GreedyRunsAreRepeatable)
{
    const Stages stages;
    const DecodingOptions options{.language = "en", .temperatureFallbackCount = 0};
    const auto samples = recording();
    std::vector<std::shared_ptr<TranscriptionResult>> results;
    for (int run = 0; run < 2; ++run) {
        const auto task = stages.task();
        std::vector<TranscriptionSegment> reported;
        // Each call brings only a batch of segments, so the batches are appended to build up the
        // list for the comparison.
        task->segmentDiscoveryCallback = [&](const auto& segments) {
            reported.insert(reported.end(), segments.begin(), segments.end());
        };
        results.push_back(task->run(samples, options));
        expectWellFormed(*results.back(), reported);
        EXPECT_TRUE(task->progress()->isFinished());
        const auto timings = task->timings();
        EXPECT_GE(timings.totalEncodingRuns, 1);
        // Each window passes through both stages, so the two counts must agree whatever number of
        // windows the random weights lead to.
        EXPECT_EQ(timings.totalEncodingRuns, timings.totalLogmelRuns);
        EXPECT_GT(timings.totalDecodingLoops, 0);
        EXPECT_GT(timings.fullPipeline, 0);
    }
    EXPECT_EQ(results[0]->text(), results[1]->text());
    EXPECT_EQ(results[0]->segments(), results[1]->segments());
    EXPECT_EQ(results[0]->language(), "en");
}

TEST(MicroWhisperTranscription, DetectsTheLanguageFallsBackAndTimesWords)
{
    const Stages stages;
    const auto task = stages.task();
    std::vector<TranscriptionSegment> reported;
    task->segmentDiscoveryCallback = [&](const auto& segments) {
        reported.insert(reported.end(), segments.begin(), segments.end());
    };
    // The decoder reports from threads of its own, which may outlive the run.
    const auto result =
        task->run(recording(), DecodingOptions{.detectLanguage = true, .wordTimestamps = true},
                  [](const TranscriptionProgress& progress) { return std::optional(progress.windowId >= -5); });
    expectWellFormed(*result, reported);
    // Random weights make the detected language unpredictable, so only its presence can be
    // checked.
    EXPECT_FALSE(result->language().empty());
    const auto timings = task->timings();
    EXPECT_LE(timings.totalDecodingFallbacks, 6 * timings.totalEncodingRuns); // six temperatures a window
    // A window whose decoding stops at its first step has no alignment weights to time words by.
    EXPECT_LE(timings.totalTimestampAlignmentRuns, timings.totalEncodingRuns);
    for (const auto& segment : result->segments()) {
        if (!segment.words) continue;
        // Stricter than the general check: a segment that has words must have a real length,
        // although a single word may start and end at the same time.
        EXPECT_LT(segment.start, segment.end);
        for (const auto& word : *segment.words) EXPECT_LE(word.start, word.end);
    }
    EXPECT_TRUE(task->progress()->isFinished());
}

// Notes, as each window's decoding starts, which cache positions its masks open.
class MaskRecordingDecoder : public TextDecoder {
public:
    // updatePositions lists where the update mask is not zero, and openPositions counts where the
    // padding mask is zero. The two masks mark their positions with opposite values.
    struct Start {
        std::int64_t cacheLength = 0;
        std::vector<std::int64_t> updatePositions;
        std::int64_t openPositions = 0;
    };
    std::vector<Start> starts;

    DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>& encoderOutput, DecodingInputsType& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback, std::stop_token stop) override
    {
        // The masks are read before the call to the base class, so they show the state a window
        // starts from and not the one decoding leaves. The reference cast throws std::bad_cast if
        // the inputs are of another type.
        auto& decoding = dynamic_cast<DecodingInputs&>(inputs);
        Start start{.cacheLength = static_cast<std::int64_t>(decoding.cacheLength()->value(0))};
        for (std::int64_t i = 0; i < decoding.positionCount(); ++i) {
            if (decoding.kvCacheUpdateMask()->value(i) != 0) start.updatePositions.push_back(i);
            if (decoding.decoderKeyPaddingMask()->value(i) == 0) ++start.openPositions;
        }
        starts.push_back(start);
        return TextDecoder::decodeText(encoderOutput, inputs, sampler, options, callback, stop);
    }
};

// Masks left over from the window before would open too many positions. With a cache length of 3,
// for example, the update mask may mark position 3 alone, and the padding mask may open positions
// 0 to 3, which makes four.
TEST(MicroWhisperTranscription, EveryWindowStartsFromTheBarePromptWhateverTheSampleLength)
{
    const auto samples = recording();
    std::optional<std::vector<TranscriptionSegment>> capped;
    // The order matters: the segments found at 224 are kept and then compared with those at 400,
    // so 224 has to come first.
    for (const int sampleLength : {12, 224, 400}) {
        SCOPED_TRACE("sample length " + std::to_string(sampleLength));
        // A decoder of its own for each length keeps the recorded starts of the lengths apart.
        auto decoder = std::make_shared<MaskRecordingDecoder>();
        const Stages stages(decoder);
        const auto result = stages.task()->run(
            samples, DecodingOptions{.language = "en", .temperatureFallbackCount = 0, .sampleLength = sampleLength});
        // Without a second window the checks below would say nothing about what one window leaves
        // to the next.
        ASSERT_GE(decoder->starts.size(), 2u);
        for (const auto& start : decoder->starts) {
            EXPECT_EQ(start.updatePositions, std::vector<std::int64_t>{start.cacheLength});
            EXPECT_EQ(start.openPositions, start.cacheLength + 1);
        }
        // Beyond the cache the decoder's own cap applies: the same windows as at its length.
        if (sampleLength == 224) capped = result->segments();
        if (sampleLength == 400) {
            EXPECT_EQ(result->segments(), capped);
        }
    }
}

} // namespace
} // namespace quillon::testing
