// Temperature fallback inside the window loop: which temperatures are tried, what carries over
// between attempts and windows, and which result the seeker receives.
#include "Quillon/Core/TranscribeTask.hpp"

#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Pipeline/PipelineFakes.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;

// Reads the temperatures back in the order of the attempts, across all windows of a run. The raw
// half-precision patterns are compared, so a ladder that is off by a single rounding step fails
// the test instead of passing as nearly equal.
std::vector<std::uint16_t> temperatureBits(const FakeTextDecoder& decoder)
{
    std::vector<std::uint16_t> bits;
    for (const auto& decoding : decoder.decoded) bits.push_back(decoding.temperatureBits);
    return bits;
}

// Keeps the order of the captured lines and drops everything without the prefix, so a test can
// demand the exact list of fallbacks however much else the run logs.
std::vector<std::string> fallbackLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> fallbacks;
    for (const auto& line : lines) {
        if (line.starts_with("Fallback #")) fallbacks.push_back(line);
    }
    return fallbacks;
}

// The ladder is built from a half-precision step, and the rounding shows. 0x3266 is 0.19995, and
// three such steps make 0.59985, exactly halfway between two representable values. The tie goes to
// the even pattern 0x38CC, which is 0.5996, while the half nearest to 0.6 would be 0x38CD.
TEST(DecodeWithFallback, TheDefaultLadderInHalfPrecision)
{
    std::vector<std::uint16_t> bits;
    for (const auto temperature : TranscribeTask::fallbackTemperatures(DecodingOptions{}))
        bits.push_back(temperature.bits());
    EXPECT_THAT(bits, ElementsAre(0x0000, 0x3266, 0x3666, 0x38CC, 0x3A66, 0x3C00));
    // A count of zero still leaves the starting temperature, so the list is one longer than the
    // count.
    EXPECT_THAT(TranscribeTask::fallbackTemperatures(DecodingOptions{.temperatureFallbackCount = 0}),
                ::testing::SizeIs(1));
}

TEST(DecodeWithFallback, EveryTemperatureFailingReturnsTheLastAttempt)
{
    Pipeline pipeline;
    const char* reasons[] = {"firstTokenLogProbThreshold", "compressionRatioThreshold", "logProbThreshold",
                             "logProbThreshold",           "compressionRatioThreshold", "logProbThreshold"};
    // The index travels as the marker that needingFallback stores in the result's temperature, so
    // each of the six results can be recognised later. It is unrelated to the temperature the
    // sampler is given.
    for (int i = 0; i < 6; ++i)
        pipeline.textDecoder->decodings.push_back(FakeTextDecoder::needingFallback(reasons[i], i));
    const EngineLogCapture log;
    const auto task = pipeline.task();

    const auto result = task->run(rampSamples(16001));

    EXPECT_THAT(temperatureBits(*pipeline.textDecoder), ElementsAre(0x0000, 0x3266, 0x3666, 0x38CC, 0x3A66, 0x3C00));
    EXPECT_THAT(fallbackLines(log.lines()),
                ElementsAre("Fallback #1 (firstTokenLogProbThreshold)", "Fallback #2 (compressionRatioThreshold)",
                            "Fallback #3 (logProbThreshold)", "Fallback #4 (logProbThreshold)",
                            "Fallback #5 (compressionRatioThreshold)", "Fallback #6 (logProbThreshold)"));
    EXPECT_THAT(log.lines(), IsSupersetOf({"Decoding with temperatures [0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]",
                                           "Decoding Temperature: 0.5996"}));
    // The seeker gets the last temperature's result, fallback record and all.
    ASSERT_EQ(pipeline.segmentSeeker->calls.size(), 1u);
    // Marker 5 belongs to the sixth scripted result, which shows that running out of temperatures
    // keeps the last attempt and not the first one.
    EXPECT_EQ(pipeline.segmentSeeker->calls[0].resultTemperature, 5);
    // The script decodes to " Bad" with a leading space; the text of the whole result comes
    // without it.
    EXPECT_EQ(result->text(), "Bad");
    // Reset after every failed attempt, the last one too, then once more after the window;
    // every attempt starts from the prompt.
    EXPECT_EQ(pipeline.textDecoder->inputs->resets.size(), 7u);
    // The fake decoder moves the cache length on by five, from 4 to 9. An attempt that started
    // without a reset in between would therefore record 9 here.
    for (const auto& decoding : pipeline.textDecoder->decoded) EXPECT_EQ(decoding.cacheLengthAtStart, 4);
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 6);
    // Each fake decoding takes one second on the manual clock, so six failed attempts make exactly
    // six seconds.
    EXPECT_DOUBLE_EQ(task->timings().decodingFallback, 6.0);
}

// A lone attempt that asks for a fallback has no further temperature to go to. It is still logged
// as a fallback, and its result still goes to the seeker.
TEST(DecodeWithFallback, WithoutFallbacksOneAttemptIsAllThereIs)
{
    Pipeline pipeline;
    pipeline.textDecoder->decodings = {FakeTextDecoder::needingFallback("compressionRatioThreshold", 7)};
    const EngineLogCapture log(bracken::Logging::LogLevel::info);
    const auto task = pipeline.task();
    task->run(rampSamples(16001), DecodingOptions{.temperatureFallbackCount = 0});
    EXPECT_EQ(pipeline.textDecoder->decoded.size(), 1u);
    EXPECT_THAT(fallbackLines(log.lines()), ElementsAre("Fallback #1 (compressionRatioThreshold)"));
    // One reset follows the failed attempt and one follows the window, the same pattern as with
    // six attempts and their seven resets.
    EXPECT_EQ(pipeline.textDecoder->inputs->resets.size(), 2u);
    EXPECT_EQ(pipeline.segmentSeeker->calls[0].resultTemperature, 7);
}

// The result carries a fallback record whose flag is false. The loop has to go by the flag,
// because treating the mere presence of a record as a failure would try the remaining temperatures
// here.
TEST(DecodeWithFallback, SilenceEndsTheAttemptsAtOnce)
{
    Pipeline pipeline;
    auto silent = std::get<DecodingResult>(FakeTextDecoder::accepted(""));
    silent.fallback = DecodingFallback{.needsFallback = false, .fallbackReason = "silence"};
    silent.temperature = 3;
    pipeline.textDecoder->decodings = {silent};
    const EngineLogCapture log;
    const auto task = pipeline.task();
    task->run(rampSamples(16001));
    EXPECT_EQ(pipeline.textDecoder->decoded.size(), 1u);
    EXPECT_TRUE(fallbackLines(log.lines()).empty());
    EXPECT_EQ(pipeline.textDecoder->inputs->resets.size(), 1u); // only the one after the window
    EXPECT_EQ(pipeline.segmentSeeker->calls[0].resultTemperature, 3);
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 0);
}

// Fallback counts and times accumulate over the run, while the temperature ladder starts afresh
// with each window.
TEST(DecodeWithFallback, FallbacksAddUpOverWindows)
{
    Pipeline pipeline;
    pipeline.textDecoder->decodings = {FakeTextDecoder::needingFallback(), FakeTextDecoder::needingFallback(),
                                       FakeTextDecoder::accepted(), FakeTextDecoder::needingFallback(),
                                       FakeTextDecoder::accepted()};
    // The failed attempts take 1, 2 and 8 seconds, the accepted ones 4 and 16.
    std::vector<int> durations{1, 2, 4, 8, 16};
    std::size_t attempt = 0;
    // The fake has already advanced the clock by one second when it calls this hook, so only the
    // rest is added: 0 for the first attempt, 15 for the last. The hook takes one duration per
    // decoding, so the list must be as long as the script.
    pipeline.textDecoder->onDecode = [&] { pipeline.clock.advance(std::chrono::seconds(durations[attempt++] - 1)); };
    const auto task = pipeline.task();
    task->run(rampSamples(480000 + 16001));
    // The first window is accepted at its third temperature. The second goes back to zero, not on
    // from 0x3666, and is accepted at its second.
    EXPECT_THAT(temperatureBits(*pipeline.textDecoder), ElementsAre(0x0000, 0x3266, 0x3666, 0x0000, 0x3266));
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 3);
    // The durations are distinct powers of two, so a sum of 11 can only come from the attempts of
    // 1, 2 and 8 seconds; counting an accepted one would add 4 or 16.
    EXPECT_DOUBLE_EQ(task->timings().decodingFallback, 1 + 2 + 8);
}

// Each attempt makes its own detection, and the language found is what that attempt's prompt and
// decoding options carry.
TEST(DecodeWithFallback, DetectsTheLanguageBeforeEveryAttemptWhenAsked)
{
    Pipeline pipeline;
    pipeline.textDecoder->decodings = {FakeTextDecoder::needingFallback(), FakeTextDecoder::needingFallback(),
                                       FakeTextDecoder::accepted(" Hallo", "nl")};
    auto detection = [](const std::string& language, double predictions) {
        auto result = std::get<DecodingResult>(FakeTextDecoder::accepted("", language));
        result.timings = TranscriptionTimings{};
        result.timings->decodingPredictions = predictions;
        result.timings->decodingSampling = predictions / 10;
        return FakeTextDecoder::Outcome(result);
    };
    // Predictions of 1, 2 and 4 give 7 only when all three detections are added to the run's
    // timings, those of the failed attempts included.
    pipeline.textDecoder->detections = {detection("de", 1), detection("fr", 2), detection("es", 4)};
    const EngineLogCapture log;
    const auto task = pipeline.task();

    const auto result = task->run(rampSamples(16001), DecodingOptions{.detectLanguage = true});

    EXPECT_EQ(pipeline.textDecoder->detectionCalls, 3u);
    std::vector<std::optional<std::string>> decodedLanguages;
    for (const auto& decoding : pipeline.textDecoder->decoded) decodedLanguages.push_back(decoding.language);
    EXPECT_THAT(decodedLanguages, ElementsAre("de", "fr", "es"));
    // The first prefill is the run's own; each detection prefills again with its language.
    EXPECT_THAT(pipeline.textDecoder->prefillLanguages, ElementsAre(std::nullopt, "de", "fr", "es"));
    // The accepted decoding claims "nl", yet the language detected just before it wins.
    EXPECT_EQ(result->language(), "es");
    EXPECT_DOUBLE_EQ(task->timings().decodingPredictions, 7);
    // Adding 0.1, 0.2 and 0.4 in binary can miss 0.7 in the last place, which EXPECT_DOUBLE_EQ
    // tolerates.
    EXPECT_DOUBLE_EQ(task->timings().decodingSampling, 0.7);
    EXPECT_THAT(log.lines(), ::testing::Contains("Prefill prompt updated to: [\"<|startoftranscript|>\", \"<|es|>\", "
                                                 "\"<|transcribe|>\", \"<|0.00|>\"]"));
}

// An ordinary exception from detection does not stop the attempt: decoding goes ahead without a
// language, and the one the decoder reports ends up in the result.
TEST(DecodeWithFallback, AFailedDetectionClearsTheLanguageAndTheDecodingFillsIt)
{
    Pipeline pipeline;
    pipeline.textDecoder->decodings = {FakeTextDecoder::accepted(" Ciao", "it")};
    pipeline.textDecoder->detections = {FakeTextDecoder::failing(std::runtime_error("no logits"))};
    const auto result = pipeline.task()->run(rampSamples(16001), DecodingOptions{.detectLanguage = true});
    EXPECT_EQ(pipeline.textDecoder->decoded[0].language, std::nullopt);
    // The second entry shows that the prompt is prefilled again even when detection has failed,
    // this time with no language.
    EXPECT_THAT(pipeline.textDecoder->prefillLanguages, ElementsAre(std::nullopt, std::nullopt));
    EXPECT_EQ(result->language(), "it");
}

TEST(DecodeWithFallback, DetectionRunsOnlyForAMultilingualModelWithoutALanguage)
{
    // Prefills count the run's own plus one for each detection. The last row turns the prefill
    // prompt off: detection still runs, but neither prefill happens.
    const struct {
        bool multilingual;
        std::optional<std::string> language;
        bool detectLanguage;
        bool usePrefillPrompt;
        std::size_t detections;
        std::size_t prefills;
    } cases[] = {
        {true, std::nullopt, true, true, 1, 2},  {false, std::nullopt, true, true, 0, 1},
        {true, "de", true, true, 0, 1},          {true, std::nullopt, false, true, 0, 1},
        {true, std::nullopt, true, false, 1, 0},
    };
    for (const auto& c : cases) {
        // A new pipeline for each row starts the recorded calls at zero.
        Pipeline pipeline;
        pipeline.textDecoder->isModelMultilingual = c.multilingual;
        pipeline.task()->run(rampSamples(16001), DecodingOptions{.language = c.language,
                                                                 .usePrefillPrompt = c.usePrefillPrompt,
                                                                 .detectLanguage = c.detectLanguage});
        EXPECT_EQ(pipeline.textDecoder->detectionCalls, c.detections) << c.multilingual << c.detectLanguage;
        EXPECT_EQ(pipeline.textDecoder->prefillLanguages.size(), c.prefills) << c.multilingual << c.detectLanguage;
    }
}

TEST(DecodeWithFallback, ADecodingErrorEndsTheRun)
{
    Pipeline pipeline;
    pipeline.textDecoder->decodings = {FakeTextDecoder::needingFallback(),
                                       FakeTextDecoder::failing(WhisperError::decodingLogitsFailed("No logits"))};
    // Caught by hand because EXPECT_THROW would check only the type, while the error's contents
    // matter here too.
    try {
        pipeline.task()->run(rampSamples(16001));
        ADD_FAILURE() << "no error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::decodingLogitsFailed("No logits"));
    }
    // The second attempt throws, and none of the remaining temperatures is tried after it.
    EXPECT_EQ(pipeline.textDecoder->decoded.size(), 2u);
}

// A count of -1 leaves the ladder empty, so no attempt produces a result and the run has to report
// an error of its own.
TEST(DecodeWithFallback, NoTemperatureToTryFailsTheDecoding)
{
    Pipeline pipeline;
    try {
        pipeline.task()->run(rampSamples(16001), DecodingOptions{.temperatureFallbackCount = -1});
        ADD_FAILURE() << "no error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::decodingFailed("Decoding failed"));
    }
}

// Unlike the runtime error of the failed detection above, a cancellation must leave the run, and
// no decoding may start after it.
TEST(DecodeWithFallback, CancellationDuringDetectionIsNotSwallowed)
{
    Pipeline pipeline;
    pipeline.textDecoder->detections = {FakeTextDecoder::failing(platform::CancellationError())};
    EXPECT_THROW(pipeline.task()->run(rampSamples(16001), DecodingOptions{.detectLanguage = true}),
                 platform::CancellationError);
    EXPECT_TRUE(pipeline.textDecoder->decoded.empty());
}

TEST(DecodeWithFallback, TheDecodersTimingsJoinTheRuns)
{
    Pipeline pipeline;
    auto timed = [](double firstToken, double unit) {
        auto result = std::get<DecodingResult>(FakeTextDecoder::accepted());
        TranscriptionTimings timings;
        timings.firstTokenTime = firstToken;
        timings.decodingPredictions = unit;
        timings.totalDecodingLoops = unit;
        timings.decodingNonPrediction = unit;
        timings.decodingFiltering = unit;
        timings.decodingSampling = unit;
        timings.decodingKvCaching = unit;
        timings.totalKVUpdateRuns = unit;
        timings.decodingWindowing = 1000; // not the decoder's to add
        result.timings = timings;
        return FakeTextDecoder::Outcome(result);
    };
    // One entry is used up by each of the two windows. The summed fields become 1 + 2 = 3, whereas
    // the first token time goes from 900 to 800 and is not added up.
    pipeline.textDecoder->decodings = {timed(900, 1), timed(800, 2)};
    const auto task = pipeline.task();
    task->run(rampSamples(480000 + 16001));
    const auto timings = task->timings();
    EXPECT_EQ(timings.firstTokenTime, 800);
    for (const double value :
         {timings.decodingPredictions, timings.totalDecodingLoops, timings.decodingNonPrediction,
          timings.decodingFiltering, timings.decodingSampling, timings.decodingKvCaching, timings.totalKVUpdateRuns}) {
        EXPECT_EQ(value, 3);
    }
    // Exactly zero is possible because the manual clock moves only inside the fakes, so windowing
    // takes no time and the decoder's 1000 would stand out.
    EXPECT_EQ(timings.decodingWindowing, 0);
}

} // namespace
} // namespace quillon::testing
