// The decode loop and language detection on scripted decoders whose greedy output is a fixed
// token sequence: the forced prompt, every stop rule, early stop through the progress callback,
// the result's measures and fallback verdict, and the errors.
#include "Quillon/tests/Decoding/DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/Text/SuppressBlankFilter.hpp"
#include "Quillon/Core/Text/SuppressTokensFilter.hpp"
#include "Quillon/Core/Text/TimestampRulesFilter.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/Utilities/TextUtilities.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using Tokens = std::vector<std::int64_t>;

// E, S, W and D shape the scripted decoder: both caches are {1, E, 1, S}, with one slot per
// position in S, and the encoder output is {1, D, 1, W}. W is also the width of a row of alignment
// weights.
constexpr std::int64_t E = 8;
constexpr std::int64_t S = 224;
constexpr std::int64_t W = 6;
constexpr std::int64_t D = 16;
// Length of the logits, and so the bound for the ids a script may name; the highest one used here
// is T0 + 150 = 50514.
constexpr std::int64_t V = 51865;
constexpr std::int64_t SOT = 50258;
constexpr std::int64_t EN = 50259;
constexpr std::int64_t DE = 50261;
constexpr std::int64_t TRANSCRIBE = 50359;
constexpr std::int64_t NO_TIMESTAMPS = 50363;
// The timestamp 0.00. Each id after it adds 0.02 s, so T0 + 50 stands for 1.00 s and T0 + 100 for
// 2.00 s.
constexpr std::int64_t T0 = 50364;
// The other special ids named here lie above this one and the text ids below it, so `< EOT` tells
// a text token.
constexpr std::int64_t EOT = 50257;
constexpr std::int64_t SPACE = 220;

// Positions 0-2 are prompt positions whose predictions are discarded; from position 3 on the
// script is what greedy decoding emits.
const Tokens kWindowScript{1, 2, 3, 440, 1012, T0 + 100, EOT};
// Positions past the end of a script repeat its last entry: 440 is predicted at position 3 and
// from there on, and the end token never is.
const Tokens kEndlessScript{1, 2, 3, 440};

// A step feeds one token and one position, hence the shapes {1}, while the caches and masks span
// all S positions. The short-cache test finds the shapes to shrink by their last dimension, so no
// other input may end in S.
nlohmann::json decoderInputs()
{
    return {feature("input_ids", "int32", {1}),
            feature("cache_length", "int32", {1}),
            feature("key_cache", "float16", {1, E, 1, S}),
            feature("value_cache", "float16", {1, E, 1, S}),
            feature("kv_cache_update_mask", "int32", {1, S}),
            feature("encoder_output_embeds", "float16", {1, D, 1, W}),
            feature("decoder_key_padding_mask", "float16", {1, S})};
}

// Greedy decoding emits `script[cache_length]`; keys hold the step's position.
std::filesystem::path writeDecoder(const std::filesystem::path& folder, const std::string& name, const Tokens& script,
                                   bool cacheOutputs = true)
{
    nlohmann::json outputs{feature("logits", "float16", {1, 1, V})};
    // At position p the logits are 0 except at script[p], where they are 10. Against 51864 rivals
    // at 0 the pick has a probability of about 22026 / (22026 + 51864) = 0.30, a log-probability
    // near -1.2 before any filter: enough to win the greedy choice, yet clearly below 0.
    nlohmann::json rules{
        {"logits", {{"fill", 0.0}, {"peaks", {{"input", "cache_length"}, {"tokens", script}, {"value", 10.0}}}}}};
    // Without these outputs the model still loads and predicts, but a step that has to extend the
    // caches fails; the error test relies on that.
    if (cacheOutputs) {
        outputs.push_back(feature("key_cache_updates", "float16", {1, E, 1, 1}));
        outputs.push_back(feature("value_cache_updates", "float16", {1, E, 1, 1}));
        outputs.push_back(feature("alignment_heads_weights", "float16", {1, W}));
        // Keys and alignment weights carry the position as their value, so a test can tell which
        // step wrote a slot: position 5 leaves 5 in key slot 5 and in alignment row 6. The value
        // cache gets a constant instead.
        rules["key_cache_updates"] = {{"fillFromInput", "cache_length"}};
        rules["value_cache_updates"] = {{"fill", -0.5}};
        rules["alignment_heads_weights"] = {{"fillFromInput", "cache_length"}};
    }
    return writeScriptedModel(folder, name, decoderInputs(), outputs, {{"outputs", rules}});
}

// No rule of the scripted decoder reads this array, so its contents do not matter; its shape and
// type match the `encoder_output_embeds` input.
std::shared_ptr<MLMultiArray> encoderOutput()
{
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, D, 1, W},
                                          platform::MLMultiArrayDataType::float16);
}

DecodingOptions englishOptions()
{
    DecodingOptions options;
    options.language = "en";
    return options;
}

// A decoder with a scripted model, ready to run one window. Tests change `options` or `decoder`
// after construction and before decode(), which reads both at the time of the call.
struct Window {
    // Declared before the decoder and so destroyed after it: the model's files outlast the decoder
    // that was loaded from them.
    platform::TemporaryDirectory folder{"decode-loop"};
    TextDecoder decoder;
    // Null until decode() runs, and replaced by each call. It is kept so that a test can look at
    // the caches and masks the loop left behind.
    std::shared_ptr<DecodingInputs> inputs;
    DecodingOptions options = englishOptions();

    explicit Window(const Tokens& script, bool cacheOutputs = true)
    {
        decoder.loadModel(writeDecoder(folder.path(), "TextDecoder", script, cacheOutputs),
                          platform::MLComputeUnits::cpuOnly, false);
        decoder.tokenizer = whisperTokenizer();
        // Makes the prompt four tokens long, with language and task. A test that clears the flag
        // before decoding gets the start token and the timestamp alone.
        decoder.isModelMultilingual = true;
    }

    // Builds fresh inputs from the start token, lets the prefill extend the prompt according to
    // the options, and runs the loop on them. It passes no stop token, so a test of cancellation
    // has to call decodeText itself.
    DecodingResult decode(TokenSampling& sampler, const TranscriptionCallback& callback = {})
    {
        inputs = decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({SOT}), options, {});
        return decoder.decodeText(encoderOutput(), *inputs, sampler, options, callback, {});
    }

    // Temperature 0 makes the sampler take the highest logit, which is what turns a script into a
    // fixed output.
    DecodingResult decode(const TranscriptionCallback& callback = {})
    {
        GreedyTokenSampler sampler(Float16(0.0f), EOT, options);
        return decode(sampler, callback);
    }
};

// Greedy choices with scripted log-probabilities, one per update call.
class ScriptedLogProbSampler final : public TokenSampling {
public:
    // Needs at least one value, because update() falls back on the last one when the list runs
    // out.
    ScriptedLogProbSampler(std::vector<float> logProbs, const DecodingOptions& options)
        : logProbs_(std::move(logProbs)), greedy_(Float16(0.0f), EOT, options)
    {
    }

    SamplingResult update(const Tokens& tokens, const MLMultiArray& logits, const std::vector<float>& logProbs) override
    {
        auto result = greedy_.update(tokens, logits, logProbs);
        // Only the newest log-probability is replaced; the token is still the greedy choice. The
        // prompt positions call update() too, so entry 3 belongs to the first kept token. The last
        // entry repeats: {-0.1} gives -0.1 at every step.
        result.logProbs.back() = logProbs_[std::min(calls_++, logProbs_.size() - 1)];
        return result;
    }
    // The end token that finalize appends keeps the greedy sampler's own log-probability and uses
    // up no scripted value.
    SamplingResult finalize(const Tokens& tokens, const std::vector<float>& logProbs) override
    {
        return greedy_.finalize(tokens, logProbs);
    }

private:
    std::vector<float> logProbs_;
    std::size_t calls_ = 0;
    GreedyTokenSampler greedy_;
};

// A configured filter that runs an action before each step's other filters.
class StepHook final : public LogitsFiltering {
public:
    explicit StepHook(std::function<void(const Tokens&)> action) : action_(std::move(action)) {}
    // The logits pass through unchanged. At position p the loop passes p + 1 tokens, so a hook
    // that waits for `tokens.size() == 6` acts during the step at position 5, after its prediction
    // and before its sampling.
    std::shared_ptr<MLMultiArray> filterLogits(std::shared_ptr<MLMultiArray> logits, const Tokens& tokens) override
    {
        action_(tokens);
        return logits;
    }

private:
    std::function<void(const Tokens&)> action_;
};

float sum(const std::vector<float>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0f);
}

// Looks up each token in the log-probabilities stored for its own position. at() throws when the
// entry is missing, so this also checks that tokens and log-probabilities stay aligned.
std::vector<float> logProbsOf(const DecodingResult& result)
{
    std::vector<float> values;
    for (std::size_t i = 0; i < result.tokens.size(); ++i) values.push_back(result.tokenLogProbs[i].at(result.tokens[i]));
    return values;
}

// Traces one whole window: three predictions are discarded, position 3 yields 440, position 4
// yields 1012, position 5 yields the timestamp, and position 6 predicts the end.
TEST(DecodeLoop, ForcesThePromptAndStopsAtTheEndToken)
{
    Window window(kWindowScript);
    const auto result = window.decode();

    const Tokens expected{SOT, EN, TRANSCRIBE, T0, 440, 1012, T0 + 100, EOT};
    EXPECT_EQ(result.tokens, expected);
    const auto logProbs = logProbsOf(result);
    ASSERT_EQ(logProbs.size(), expected.size());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(logProbs[i], 0.0f) << "prompt position " << i;
    EXPECT_LT(logProbs[4], 0.0f);
    EXPECT_EQ(logProbs.back(), 0.0f); // the end token is appended, not sampled
    // The average runs over all eight entries, so the four zeros of the prompt and the zero of the
    // end token pull it towards 0.
    EXPECT_FLOAT_EQ(result.avgLogProb, sum(logProbs) / static_cast<float>(logProbs.size()));
    EXPECT_EQ(result.text, whisperTokenizer()->decode(expected));
    // The ratio is taken over text tokens alone: the prompt, the timestamp and the end token are
    // left out.
    EXPECT_EQ(result.compressionRatio, TextUtilities::compressionRatio(Tokens{440, 1012}));
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    EXPECT_EQ(result.noSpeechProb, 0.0f);
    EXPECT_EQ(result.temperature, 0.0f);
    EXPECT_FALSE(result.fallback);

    // Positions 0-6 ran; the one that sampled the end token wrote nothing.
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
    EXPECT_LT(result.timings->firstTokenTime, TranscriptionTimings::notYetTaken);
    // Six updates moved the open slot from 0 to 6. The update mask marks just that slot, while the
    // padding mask uncovers everything up to it: 0 lets a position be attended to and -10000
    // blocks it.
    auto& inputs = *window.inputs;
    for (std::int64_t i = 0; i < S; ++i) {
        EXPECT_EQ(inputs.kvCacheUpdateMask()->value(i), i == 6 ? 1 : 0) << i;
        EXPECT_EQ(inputs.decoderKeyPaddingMask()->value(i), i <= 6 ? 0 : -10000) << i;
    }
    // The result refers to the live caches; alignment row k + 1 holds the step at position k.
    ASSERT_TRUE(result.cache);
    EXPECT_EQ(result.cache->keyCache, inputs.keyCache());
    ASSERT_EQ(result.cache->alignmentWeights, inputs.alignmentWeights());
    for (std::int64_t row = 1; row <= 6; ++row) EXPECT_EQ(inputs.alignmentWeights()->value({row, 0}), row - 1);
    // Key slot 5 was filled by the step at position 5, so updates land at the position they were
    // computed for.
    EXPECT_EQ(inputs.keyCache()->value({0, 0, 0, 5}), 5);
}

TEST(DecodeLoop, LanguageOfTheResult)
{
    const struct {
        std::optional<std::string> option;
        Tokens script;
        std::string language;
    } cases[] = {
        {"de", kWindowScript, "de"},        // the option wins whatever the tokens hold
        {std::nullopt, kWindowScript, "en"}, // the prompt's language token
    };
    // A language probability of 0 is a log-probability, that is certainty: the language was given
    // or forced, not detected.
    for (const auto& c : cases) {
        Window window(c.script);
        window.options.language = c.option;
        const auto result = window.decode();
        EXPECT_EQ(result.language, c.language);
        ASSERT_EQ(result.languageProbs.size(), 1u);
        EXPECT_EQ(result.languageProbs.begin()->first, c.language);
        EXPECT_EQ(result.languageProbs.begin()->second, 0.0f);
    }

    // A monolingual prompt holds no language token: "en".
    Window english(kWindowScript);
    // The prompt shrinks to two tokens, so predictions are kept from position 1 on instead of from
    // position 3.
    english.decoder.isModelMultilingual = false;
    english.options.language.reset();
    const auto result = english.decode();
    EXPECT_EQ(result.tokens.front(), SOT);
    EXPECT_EQ(result.tokens[1], T0);
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
}

TEST(DecodeLoop, StopsAtTheSampleLengthAndAtTheTokenCap)
{
    {
        // Positions 0-4: two sampled tokens, then the end token from finalize.
        Window window(kWindowScript);
        // The limit counts steps, including those spent on the prompt. Positions 0-2 yield nothing
        // that is kept, which leaves positions 3 and 4 for 440 and 1012.
        window.options.sampleLength = 5;
        const auto result = window.decode();
        EXPECT_EQ(result.tokens, (Tokens{SOT, EN, TRANSCRIBE, T0, 440, 1012, EOT}));
        EXPECT_EQ(result.timings->totalDecodingLoops, 5);
    }
    // Both lengths reach the cap, so the cap is what ends the loop. The step at position p starts
    // with p + 1 tokens; at position 222 that is 223, so its pick is dropped and finalize adds the
    // end token, giving 224.
    for (const int sampleLength : {224, 400}) {
        // Never ends: 223 tokens is the cap, the step at position 222 stops without writing.
        Window window(kEndlessScript);
        window.options.withoutTimestamps = true;
        window.options.sampleLength = sampleLength;
        const auto result = window.decode();
        ASSERT_EQ(result.tokens.size(), 224u);
        EXPECT_EQ(Tokens(result.tokens.begin(), result.tokens.begin() + 4), (Tokens{SOT, EN, TRANSCRIBE, NO_TIMESTAMPS}));
        EXPECT_EQ(result.tokens[222], 440);
        EXPECT_EQ(result.tokens.back(), EOT);
        EXPECT_EQ(result.timings->totalDecodingLoops, 223);
        EXPECT_EQ(result.timings->totalKVUpdateRuns, 222);
        EXPECT_EQ(window.inputs->kvCacheUpdateMask()->value(222), 1);
        // A loop of one token compresses well: decode again at a higher temperature.
        EXPECT_EQ(result.fallback, (DecodingFallback{true, "compressionRatioThreshold"}));
    }
    {
        // A sample length shorter than the prompt runs no step: the prompt and an end token.
        Window window(kWindowScript);
        // No prediction is made, so the time of the first token keeps its initial marker value.
        window.options.sampleLength = 0;
        const auto result = window.decode();
        EXPECT_EQ(result.tokens, (Tokens{SOT, EN, TRANSCRIBE, T0, EOT}));
        EXPECT_EQ(result.timings->totalDecodingLoops, 0);
        EXPECT_EQ(result.timings->firstTokenTime, TranscriptionTimings::notYetTaken);
    }
}

TEST(DecodeLoop, FallbackVerdicts)
{
    // One log-probability per step: positions 0-2 predict tokens the prompt replaces (position 0
    // the language guess), position 3 the first token kept.
    const struct {
        const char* name;
        std::vector<float> logProbs;
        std::function<void(DecodingOptions&)> configure;
        std::optional<DecodingFallback> fallback;
        std::size_t tokenCount;
    } cases[] = {
        {"confident", {-0.1f}, [](DecodingOptions&) {}, std::nullopt, 8},
        {"first kept token too unlikely", {-0.1f, -0.1f, -0.1f, -2.0f, -0.1f}, [](DecodingOptions&) {},
         DecodingFallback{true, "firstTokenLogProbThreshold"}, 5},
        // An unsure language guess is thrown away with its token: it cannot fail the window.
        {"unsure language guess", {-2.0f, -2.0f, -2.0f, -0.1f}, [](DecodingOptions&) {}, std::nullopt, 8},
        // The same log-probability later on does not stop the window.
        {"second kept token unlikely", {-0.1f, -0.1f, -0.1f, -0.1f, -2.0f, -0.1f}, [](DecodingOptions&) {},
         std::nullopt, 8},
        {"average too low", {-0.1f, -0.1f, -0.1f, -0.1f, -5.0f, -5.0f}, [](DecodingOptions&) {},
         DecodingFallback{true, "logProbThreshold"}, 8},
        {"negative no-speech threshold", {-0.1f, -0.1f, -0.1f, -0.1f, -5.0f, -5.0f},
         [](DecodingOptions& o) { o.noSpeechThreshold = -0.1f; }, DecodingFallback{false, "silence"}, 8},
        {"thresholds off", {-2.0f, -2.0f, -2.0f, -2.0f, -5.0f, -5.0f},
         [](DecodingOptions& o) {
             o.firstTokenLogProbThreshold.reset();
             o.logProbThreshold.reset();
         },
         std::nullopt, 8},
    };
    // Only kept tokens bring a scripted value into the average; the prompt and the appended end
    // token count as 0. "average too low" comes to (-0.1 - 5 - 5) / 8 = -1.26, while "second kept
    // token unlikely" comes to (-0.1 - 2 - 0.1) / 8 = -0.28 and passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window(kWindowScript);
        c.configure(window.options);
        ScriptedLogProbSampler sampler(c.logProbs, window.options);
        const auto result = window.decode(sampler);
        // The no-speech case has the same low average, but the reported no-speech probability of 0
        // exceeds the threshold of -0.1. Silence then takes precedence over the average, and its
        // verdict asks for no new attempt.
        EXPECT_EQ(result.fallback, c.fallback);
        // A count of 5 is the prompt and one token more: the first-token rule ends the window at
        // position 3, while the other verdicts are reached after a full run of 8.
        EXPECT_EQ(result.tokens.size(), c.tokenCount);
        // The wrapper is not itself a GreedyTokenSampler, so the temperature reported is the one
        // from the options.
        EXPECT_EQ(result.temperature, window.options.temperature);
    }
}

TEST(DecodeLoop, AnEndTokenPredictedAtAPromptPositionDoesNotEndTheWindow)
{
    // Positions 0-2 expect the text to end; the prompt is forced there all the same.
    Window window({EOT, EOT, EOT, 440, EOT});
    // Five steps run, positions 0-4: three end tokens are overruled by the prompt, 440 is kept,
    // and the end token at position 4 counts.
    const auto result = window.decode();
    EXPECT_EQ(result.tokens, (Tokens{SOT, EN, TRANSCRIBE, T0, 440, EOT}));
    EXPECT_EQ(result.timings->totalDecodingLoops, 5);

    // From the last prompt position on, the end token ends it.
    Window ending({1, 2, 3, EOT});
    EXPECT_EQ(ending.decode().tokens, (Tokens{SOT, EN, TRANSCRIBE, T0, EOT}));
}

// Expects a fixed order: configured filters first, then blank suppression, token suppression and
// the timestamp rules. Each built-in filter is present only when its option asks for it.
TEST(DecodeLoop, FiltersOfOneDecodeInOrder)
{
    Window window(kWindowScript);
    auto configured = std::make_shared<StepHook>([](const Tokens&) {});
    window.decoder.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{configured};
    DecodingOptions options;
    options.suppressBlank = true;
    // Mixes text ids with ids from EOT upwards. Only the text ids may reach the filter, in the
    // order given; suppressing EOT would keep a window from ending.
    options.supressTokens = {440, EOT, 50300, 1012};
    options.maxInitialTimestamp = 1.0f;
    const auto& tokenizer = *whisperTokenizer();

    // With a prefill of 3 or none, sampling begins where the tokens number the prompt's 4.
    for (const std::int64_t prefilled : {0, 3}) {
        SCOPED_TRACE("prefilled " + std::to_string(prefilled));
        const auto filters = window.decoder.createLogitsFilters(options, prefilled, 4, tokenizer);
        ASSERT_EQ(filters.size(), 4u);
        EXPECT_EQ(filters[0], configured);
        const auto blank = std::dynamic_pointer_cast<SuppressBlankFilter>(filters[1]);
        ASSERT_TRUE(blank);
        EXPECT_EQ(blank->sampleBegin, 4);
        const auto suppress = std::dynamic_pointer_cast<SuppressTokensFilter>(filters[2]);
        ASSERT_TRUE(suppress);
        EXPECT_EQ(suppress->suppressTokens, (Tokens{440, 1012})); // special ids are never suppressed
        const auto timestamps = std::dynamic_pointer_cast<TimestampRulesFilter>(filters[3]);
        ASSERT_TRUE(timestamps);
        EXPECT_EQ(timestamps->sampleBegin, 4);
        // 1.0 s / 0.02 s per timestamp = 50, counted from T0.
        EXPECT_EQ(timestamps->maxInitialTimestampIndex, 50);
        EXPECT_TRUE(timestamps->isModelMultilingual);
    }

    const struct {
        const char* name;
        std::function<void(DecodingOptions&)> configure;
        std::size_t count;
        std::optional<std::int64_t> initialIndex;
    } variants[] = {
        {"no bound", [](DecodingOptions& o) { o.maxInitialTimestamp.reset(); }, 4, std::nullopt},
        {"bound truncated", [](DecodingOptions& o) { o.maxInitialTimestamp = 0.039f; }, 4, 1},
        {"bound not finite", [](DecodingOptions& o) { o.maxInitialTimestamp = NAN; }, 4, std::nullopt},
        {"nothing but the configured filter",
         [](DecodingOptions& o) {
             o.suppressBlank = false;
             o.supressTokens.clear();
             o.withoutTimestamps = true;
         },
         1, std::nullopt},
    };
    // Each variant starts from a copy of the full options, so one change does not leak into the
    // next. For the truncated bound, 0.039 / 0.02 = 1.95 becomes 1, not 2. A bound that is not a
    // number counts as no bound.
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        auto changed = options;
        v.configure(changed);
        const auto filters = window.decoder.createLogitsFilters(changed, 0, 4, tokenizer);
        ASSERT_EQ(filters.size(), v.count);
        // In the last variant the final filter is the configured hook, so the cast yields null and
        // there is no index to compare.
        if (const auto timestamps = std::dynamic_pointer_cast<TimestampRulesFilter>(filters.back())) {
            EXPECT_EQ(timestamps->maxInitialTimestampIndex, v.initialIndex);
        }
    }
}

TEST(DecodeLoop, SuppressBlankKeepsTheFirstSampledTokenFromBeingBlankOrTheEnd)
{
    const struct {
        const char* name;
        Tokens script; // what position 3, the first sampled one, would pick is blank
        bool suppressBlank;
        Tokens expectedTail;
    } cases[] = {
        {"end token, not suppressed", {1, 2, 3, EOT, 440, EOT}, false, {EOT}},
        {"space, not suppressed", {1, 2, 3, SPACE, 440, EOT}, false, {SPACE, 440, EOT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window(c.script);
        // Leaves the timestamp rules out, so that the blank filter alone decides what position 3
        // may pick.
        window.options.withoutTimestamps = true;
        window.options.suppressBlank = c.suppressBlank;
        const auto result = window.decode();
        // Skips the four prompt tokens. An end token picked at position 3 closes the window at
        // once, and the 440 scripted after it is never reached.
        EXPECT_EQ(Tokens(result.tokens.begin() + 4, result.tokens.end()), c.expectedTail);
    }
    // The filter blocks both the space and the end token at the first sampled position, whichever
    // of the two the script puts there.
    for (const std::int64_t blank : {EOT, SPACE}) {
        SCOPED_TRACE("suppressed " + std::to_string(blank));
        Window window({1, 2, 3, blank, 440, EOT});
        window.options.withoutTimestamps = true;
        window.options.suppressBlank = true;
        // What replaces the blank is as unlikely as any other token: the first-token rule
        // would end the window there.
        window.options.firstTokenLogProbThreshold.reset();
        const auto result = window.decode();
        // Another token takes the first place; the script goes on after it.
        ASSERT_EQ(result.tokens.size(), 7u);
        // With the peak removed the remaining logits are equal, so the test does not name the
        // winner. It asks for a text token that is neither the blank nor a space.
        EXPECT_NE(result.tokens[4], blank);
        EXPECT_NE(result.tokens[4], SPACE);
        EXPECT_LT(result.tokens[4], EOT);
        EXPECT_EQ(Tokens(result.tokens.begin() + 5, result.tokens.end()), (Tokens{440, EOT}));
    }
}

// The suppressed pick falls on position 4, the second kept token. The first-token rule therefore
// does not apply, and its threshold can stay set although the replacement is very unlikely.
TEST(DecodeLoop, SuppressedTokensAreNeverSampledButTheEndTokenStaysAllowed)
{
    Window window({1, 2, 3, 440, 1012, EOT});
    window.options.withoutTimestamps = true;
    window.options.supressTokens = {1012, EOT};
    const auto result = window.decode();
    ASSERT_EQ(result.tokens.size(), 7u);
    EXPECT_EQ(result.tokens[4], 440);
    // The script is indexed by position, not by the tokens chosen so far, so a replaced token does
    // not shift what follows: position 5 still predicts the end token.
    EXPECT_NE(result.tokens[5], 1012);
    EXPECT_EQ(result.tokens.back(), EOT);
    EXPECT_EQ(result.timings->totalDecodingLoops, 6); // the end token was sampled, not appended
}

TEST(DecodeLoop, TheFirstTimestampIsBoundedByTheInitialLimit)
{
    const struct {
        const char* name;
        Tokens script;
        std::size_t position; // of the first timestamp the model picks
    } cases[] = {
        // The prediction at position 2 replaces the prompt's 0.00.
        {"replacing the prompt's timestamp", {1, 2, T0 + 100, 440, T0 + 150, EOT}, 3},
        {"first sampled token", {1, 2, 3, T0 + 100, 440, T0 + 150, EOT}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window unbounded(c.script);
        // Without a limit the scripted 2.00 s is taken as it is, which shows that the later
        // difference comes from the bound.
        EXPECT_EQ(unbounded.decode().tokens[c.position], T0 + 100);

        Window bounded(c.script);
        // One second is index 50, so T0 to T0 + 50 remain allowed. Spread evenly over those 51 ids
        // the log-probability is ln(1/51), about -3.9.
        bounded.options.maxInitialTimestamp = 1.0f;
        // The timestamp that replaces the forbidden one is one of 51 equally likely: too unsure
        // for the first-token rule, which would end the window there.
        bounded.options.firstTokenLogProbThreshold.reset();
        const auto result = bounded.decode();
        ASSERT_GT(result.tokens.size(), c.position);
        EXPECT_GE(result.tokens[c.position], T0);
        EXPECT_LE(result.tokens[c.position], T0 + 50);
        // Later timestamps are not bounded.
        EXPECT_NE(std::find(result.tokens.begin(), result.tokens.end(), T0 + 150), result.tokens.end());
    }
}

TEST(DecodeLoop, CacheShorterThanTheSampleLengthCapsTheSteps)
{
    // A cache of 12 positions: the step at position 10 opens position 11, the last one.
    platform::TemporaryDirectory folder("decode-loop-short-cache");
    nlohmann::json inputs = decoderInputs();
    for (auto& input : inputs) {
        auto shape = input["shape"].get<std::vector<std::int64_t>>();
        // Shrinks both caches and both masks together, since they must agree on the number of
        // positions. The other inputs end in 1 or W and are left alone.
        if (shape.back() == S) shape.back() = 12;
        input["shape"] = shape;
    }
    // Declares key and value updates but no alignment weights. The loop still goes on from step to
    // step, so those weights are optional for a decoder.
    nlohmann::json outputs{feature("logits", "float16", {1, 1, V}), feature("key_cache_updates", "float16", {1, E, 1, 1}),
                           feature("value_cache_updates", "float16", {1, E, 1, 1})};
    const nlohmann::json rules{
        {"logits", {{"fill", 0.0}, {"peaks", {{"input", "cache_length"}, {"tokens", kEndlessScript}, {"value", 10.0}}}}}};
    TextDecoder decoder;
    decoder.loadModel(writeScriptedModel(folder.path(), "TextDecoder", inputs, outputs, {{"outputs", rules}}),
                      platform::MLComputeUnits::cpuOnly, false);
    decoder.tokenizer = whisperTokenizer();
    decoder.isModelMultilingual = true;
    DecodingOptions options = englishOptions();
    options.withoutTimestamps = true;
    GreedyTokenSampler sampler(Float16(0.0f), EOT, options);
    auto prepared = decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({SOT}), options, {});
    const auto result = decoder.decodeText(encoderOutput(), *prepared, sampler, options, {}, {});
    // The default sample length is larger than the cache, so the cache sets the limit: 12
    // positions allow the steps 0-10. Unlike the step that stops at the token cap, the last one
    // here keeps its token and writes its update.
    EXPECT_EQ(result.timings->totalDecodingLoops, 11);
    EXPECT_EQ(result.tokens.size(), 4u + 8u + 1u); // the prompt, positions 3-10, the end token
    EXPECT_EQ(prepared->kvCacheUpdateMask()->value(11), 1);
}

// The sampler's own temperature is reported, not the 0.7 of the options. Rounding to three places
// turns 0.19995 back into 0.2, so the value can be compared with the one that was asked for.
TEST(DecodeLoop, TemperatureOfAGreedySamplerIsRoundedToThreePlaces)
{
    Window window(kWindowScript);
    window.options.temperature = 0.7f;
    GreedyTokenSampler sampler(Float16(0.2f), EOT, window.options); // 0.199951171875 in 16 bits
    EXPECT_EQ(window.decode(sampler).temperature, 0.2f);
}

// Runs the progress callbacks by hand, which fixes the step at which their answers arrive.
// Otherwise it would depend on thread timing how many tokens are appended before the loop sees the
// stop.
TEST(DecodeLoop, CallbackAnsweringFalseStopsTheWindowFromTheLastPromptPositionOn)
{
    platform::ManualExecutor executor;
    const struct {
        const char* name;
        std::function<std::optional<bool>(const TranscriptionProgress&)> answer;
        std::size_t tokenCount;
    } cases[] = {
        // Flags set while position 5 filters its logits: position 5 still appends, then the loop ends.
        {"always false", [](const TranscriptionProgress&) { return false; }, 8},
        // Only the forced prompt positions 0-2 answer false: they cannot stop the window.
        {"false during the prompt",
         [](const TranscriptionProgress& p) { return std::optional<bool>(p.tokens.size() > 4); }, 224},
        {"no answer", [](const TranscriptionProgress&) { return std::nullopt; }, 224},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture log;
        Window window(kEndlessScript);
        window.options.withoutTimestamps = true;
        window.decoder.progressExecutor = executor;
        window.decoder.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{
            std::make_shared<StepHook>([&](const Tokens& tokens) {
                // Six tokens mean position 5. The reports queued by positions 0-4 run here, so the
                // stop is requested in the middle of this step.
                if (tokens.size() == 6) executor.runUntilIdle();
            })};
        std::vector<TranscriptionProgress> seen;
        const auto result = window.decode([&](const TranscriptionProgress& progress) {
            seen.push_back(progress);
            return c.answer(progress);
        });
        // Delivers the reports queued after the hook ran. It has to come before the checks on
        // `seen`, and it leaves the executor empty for the next case.
        executor.runUntilIdle();
        EXPECT_EQ(result.tokens.size(), c.tokenCount);
        const auto lines = log.lines();
        const bool stopped = std::find(lines.begin(), lines.end(), "Early stopping") != lines.end();
        // The eight tokens are the prompt, 440 from positions 3, 4 and 5, and the end token; just
        // the case that ends early may log the stop.
        EXPECT_EQ(stopped, c.tokenCount == 8);
        // One progress report per step that continued, with the tokens so far.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(result.timings->totalKVUpdateRuns));
        // Report 3 comes from the step at position 3, the first whose prediction is kept, and
        // already includes that token.
        EXPECT_EQ(seen[3].tokens, (Tokens{SOT, EN, TRANSCRIBE, NO_TIMESTAMPS, 440}));
        EXPECT_EQ(seen[3].text, whisperTokenizer()->decode(seen[3].tokens));
        EXPECT_EQ(seen[3].windowId, 0);
        EXPECT_FALSE(seen[3].temperature);
        // A report is made after the cache update and before the step is counted as a finished
        // loop, so the two counts differ by one.
        EXPECT_EQ(seen[3].timings.totalKVUpdateRuns, 4);
        EXPECT_EQ(seen[3].timings.totalDecodingLoops, 3);
    }
}

// Blocks every callback until decoding has returned. If the loop waited for even one of them, the
// test would hang at decode() instead of failing an expectation.
TEST(DecodeLoop, ProgressCallbacksRunOffTheDecodingThreadAndAreNeverAwaited)
{
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::thread::id> threads;
    Window window(kWindowScript);
    const auto result = window.decode([&](const TranscriptionProgress&) {
        released.wait();
        // Callbacks may run at the same time on several threads, so the shared vector needs the
        // lock.
        const std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        // Notified while the lock is held: the waiting test cannot go on, return and destroy the
        // condition variable before this call is over.
        finished.notify_all();
        return false;
    });
    // Every callback is still blocked: the decode did not wait for one of them.
    EXPECT_EQ(result.tokens.size(), 8u);
    release.set_value();
    std::unique_lock lock(mutex);
    // Waits for one callback per continuing step, six here. They refer to locals of this test, so
    // it must not return while one is still to come.
    finished.wait(lock, [&] { return threads.size() == static_cast<std::size_t>(result.timings->totalKVUpdateRuns); });
    for (const auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A queued callback must not keep the decoder alive or use it after its end.
TEST(DecodeLoop, CallbackOfADecoderThatIsGoneDoesNothing)
{
    platform::ManualExecutor executor;
    int calls = 0;
    {
        Window window(kWindowScript);
        window.decoder.progressExecutor = executor;
        window.decode([&](const TranscriptionProgress&) {
            ++calls;
            return false;
        });
        // Positions 0-5 each queued a report; the step that predicted the end token queued none.
        // Nothing has run yet.
        EXPECT_EQ(executor.pending(), 6u);
    }
    // The window and its decoder are destroyed by now. The queued tasks still run, but find no
    // decoder and leave the user's callback uncalled.
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST(DecodeLoop, SkipsTheForcedTimestampWhenTheModelPredictsOne)
{
    // The prediction at position 2 is a timestamp, so it replaces the prompt's 0.00.
    EngineLogCapture log;
    Window window({1, 2, T0 + 7, 440, T0 + 50, EOT});
    const auto result = window.decode();
    // The timestamp takes the place of the forced one, so the prompt part stays four tokens long
    // and the next prediction kept is the one from position 3.
    EXPECT_EQ(result.tokens, (Tokens{SOT, EN, TRANSCRIBE, T0 + 7, 440, T0 + 50, EOT}));
    const auto lines = log.lines();
    // Compares only the start of the line; what follows is the decoded text of the token, T0 + 7 =
    // 50371.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.starts_with("Skipping prompt tokenIndex: 3, token: 50371, text: ");
                           }),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Forcing prompt tokenIndex: 0, token: 50258, text: <|startoftranscript|>"),
              lines.end());
}

TEST(DecodeLoop, CacheDumpIsBoundedAndOnlyAtDebugLevel)
{
    {
        // The capture is set to the info level before the window exists, so loading as well as
        // decoding must stay silent at that level.
        EngineLogCapture log(bracken::Logging::LogLevel::info);
        Window(kWindowScript).decode();
        EXPECT_TRUE(log.lines().empty());
    }
    EngineLogCapture log;
    // The endless script runs far more than four steps, so the count below shows the limit on
    // dumps and not the end of the window.
    Window(kEndlessScript).decode();
    const auto lines = log.lines();
    const auto headers = std::count(lines.begin(), lines.end(), "--------------- DECODER INPUTS DEBUG ---------------");
    EXPECT_EQ(headers, 4); // the first four steps
    // A table row is recognized by its five bars; the heading has them too and is ruled out by its
    // "Key Cache" label.
    const auto rows = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return std::count(line.begin(), line.end(), '|') == 5 && line.find("Key Cache") == std::string::npos;
    });
    EXPECT_EQ(rows, 4 * 4); // positions 0-3 after a prefill of 0
}

// Each call has one thing wrong that the checks before it let through, so the messages also fix
// the order in which decodeText looks at its arguments and its own state.
TEST(DecodeLoop, Errors)
{
    Window window(kWindowScript);
    GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
    auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), window.options, {});

    // Implements the general interface without being a DecodingInputs. The loop needs the caches
    // and masks of the concrete type, so it must refuse this one whatever it holds.
    class OtherInputs final : public DecodingInputsType {
    public:
        Tokens prompt{SOT};
        std::shared_ptr<MLMultiArray> ids = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1},
                                                                           platform::MLMultiArrayDataType::int32);
        std::shared_ptr<MLMultiArray> length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1},
                                                                              platform::MLMultiArrayDataType::int32);
        Tokens& initialPrompt() override { return prompt; }
        std::shared_ptr<MLMultiArray>& inputIds() override { return ids; }
        std::shared_ptr<MLMultiArray>& cacheLength() override { return length; }
        void reset(std::int64_t, std::int64_t) override {}
    } other;
    expectWhisperError([&] { window.decoder.decodeText(encoderOutput(), other, sampler, window.options, {}, {}); },
                       WhisperError::Case::prepareDecoderInputsFailed, "DecodingInputsType must be DecodingInputs");
    expectWhisperError([&] { window.decoder.decodeText(nullptr, *inputs, sampler, window.options, {}, {}); },
                       WhisperError::Case::prepareDecoderInputsFailed, "Input must be MLMultiArray");

    // Has neither tokenizer nor model: the tokenizer is the first to be missed.
    TextDecoder noTokenizer;
    expectWhisperError([&] { noTokenizer.decodeText(encoderOutput(), *inputs, sampler, window.options, {}, {}); },
                       WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");

    // Given a tokenizer, the same call gets as far as the prediction and fails for want of a
    // model.
    TextDecoder noModel;
    noModel.tokenizer = whisperTokenizer();
    expectWhisperError([&] { noModel.decodeText(encoderOutput(), *inputs, sampler, window.options, {}, {}); },
                       WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");

    // A model without cache outputs: the first continuing step fails.
    Window noCache(kWindowScript, false);
    expectWhisperError([&] { noCache.decode(); }, WhisperError::Case::decodingFailed, "Invalid model output");
}

// Cancellation differs from a callback that answers false: it throws, and the tokens decoded so
// far are not returned.
TEST(DecodeLoop, CancellationEndsTheWindowAtTheNextPrediction)
{
    Window window(kEndlessScript);
    std::stop_source stop;
    window.decoder.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{
        std::make_shared<StepHook>([&](const Tokens& tokens) {
            // Requested during the step at position 5. The endless script would go on to the token
            // cap, so the exception can only come from the request.
            if (tokens.size() == 6) stop.request_stop();
        })};
    GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
    // Repeats what Window::decode does, because that helper has no way to pass a stop token.
    auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), window.options, {});
    EXPECT_THROW(window.decoder.decodeText(encoderOutput(), *inputs, sampler, window.options, {}, stop.get_token()),
                 platform::CancellationError);
}

TEST(DecodeLoop, StepTimingsAndTheFirstTokenTimeAreReadFromTheDecodersClock)
{
    using namespace std::chrono_literals;
    platform::ManualClock clock;
    // Taken before any step advances the clock, as the base for the expected time of the first
    // token.
    const auto wallStart = clock.wallNow();
    Window window(kWindowScript);
    // The hook below advances the test's own clock object, and the decoder has to see that time
    // pass through the clock assigned here.
    window.decoder.clock = clock;
    // Each step's filtering takes 10 ms of the clock's time; nothing else takes any.
    window.decoder.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{
        std::make_shared<StepHook>([&](const Tokens&) { clock.advance(10ms); })};
    const auto result = window.decode();

    ASSERT_TRUE(result.timings);
    const auto& timings = *result.timings;
    ASSERT_EQ(timings.totalDecodingLoops, 7);
    // Seven steps of 10 ms each, including the last one, which filters its logits before it finds
    // the end token.
    EXPECT_DOUBLE_EQ(timings.decodingFiltering, 0.07);
    EXPECT_DOUBLE_EQ(timings.decodingLoop, 0.07);
    EXPECT_DOUBLE_EQ(timings.decodingNonPrediction, 0.07); // filtering comes after the prediction
    // The other stages take exactly no time on this clock, so time charged to the wrong stage
    // would show up as a value other than 0.
    EXPECT_EQ(timings.decodingPredictions, 0);
    EXPECT_EQ(timings.decodingSampling, 0);
    EXPECT_EQ(timings.decodingKvCaching, 0);
    // The first kept token is the one position 3 predicts, after four steps' filtering.
    EXPECT_DOUBLE_EQ(timings.firstTokenTime, platform::Dates::secondsSinceReferenceDate(wallStart + 40ms));
}

TEST(DecodeLoop, InputsItCannotDecodeAreRefusedEvenWhenNoStepWouldRun)
{
    // A sample length of 0 runs no step; the inputs are still checked once, before the loop.
    Window window(kWindowScript);
    // With no step to run, an error can only come from the check made ahead of the loop.
    window.options.sampleLength = 0;
    GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
    auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), window.options, {});
    expectWhisperError([&] { window.decoder.decodeText(nullptr, *inputs, sampler, window.options, {}, {}); },
                       WhisperError::Case::prepareDecoderInputsFailed, "Input must be MLMultiArray");
    // Empties the prompt through the reference that the inputs hand out. The encoder output is
    // valid this time, so the prompt is the one thing left to refuse.
    inputs->initialPrompt().clear();
    expectWhisperError([&] { window.decoder.decodeText(encoderOutput(), *inputs, sampler, window.options, {}, {}); },
                       WhisperError::Case::prepareDecoderInputsFailed, "Initial prompt is empty");
}

// Language detection: one step over language tokens only.
class ExtraLanguageTokenizer final : public WhisperTokenizer {
public:
    // Counts as a language token but decodes to a code that detection does not support, which is
    // the one way the tests reach the fallback to "en".
    static constexpr std::int64_t unsupported = 50300;

    // Extends a set of its own, so the shared tokenizer and the tests that use it are not
    // affected.
    ExtraLanguageTokenizer() : languages_(whisperTokenizer()->allLanguageTokens()) { languages_.insert(unsupported); }
    Tokens encode(std::string_view text) const override { return base().encode(text); }
    std::string decode(const Tokens& tokens) const override
    {
        // Only the id on its own gets the made-up name. A longer sequence that contains it goes to
        // the shared tokenizer unchanged.
        return tokens == Tokens{unsupported} ? "<|xx|>" : base().decode(tokens);
    }
    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override
    {
        return base().convertTokenToId(token);
    }
    std::optional<std::string> convertIdToToken(std::int64_t id) const override { return base().convertIdToToken(id); }
    const SpecialTokens& specialTokens() const override { return base().specialTokens(); }
    const std::set<std::int64_t>& allLanguageTokens() const override { return languages_; }
    WordTokens splitToWordTokens(const Tokens& tokenIds) const override { return base().splitToWordTokens(tokenIds); }

private:
    // Hands out a plain reference, so it relies on whisperTokenizer() keeping the tokenizer alive
    // beyond the call.
    static const WhisperTokenizer& base() { return *whisperTokenizer(); }
    std::set<std::int64_t> languages_;
};

TEST(LanguageDetection, PicksTheMostLikelyLanguageToken)
{
    const struct {
        std::int64_t peak;
        std::string language;
        std::string probsKey;
        bool unsupported;
    } cases[] = {
        {DE, "de", "de", false},
        {440, "en", "en", false}, // text is suppressed; the first of the equal language logits wins
        {ExtraLanguageTokenizer::unsupported, "en", "xx", true},
    };
    // The third case separates two results: the language falls back to "en", while the
    // probabilities keep the code that was detected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " from " + std::to_string(c.peak));
        EngineLogCapture log;
        // A script of one entry is enough, since detection predicts a single time from the start
        // token.
        Window window({c.peak});
        if (c.unsupported) window.decoder.tokenizer = std::make_shared<ExtraLanguageTokenizer>();
        // Unlike Window::decode this passes no options to the prefill, so no language setting
        // reaches the prompt before the model is asked for one.
        auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), std::nullopt, {});
        GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
        const auto result =
            window.decoder.detectLanguage(encoderOutput(), *inputs, sampler, window.options, Float16(0.0f), {});
        EXPECT_EQ(result.language, c.language);
        ASSERT_EQ(result.languageProbs.size(), 1u);
        EXPECT_EQ(result.languageProbs.begin()->first, c.probsKey);
        // The value is a log-probability in spite of the field's name, so 0 is its maximum.
        EXPECT_LE(result.languageProbs.begin()->second, 0.0f);
        // Detection reports a language and its timings but no transcript: tokens, cache and
        // fallback stay empty.
        EXPECT_TRUE(result.tokens.empty());
        EXPECT_FALSE(result.cache);
        EXPECT_FALSE(result.fallback);
        ASSERT_TRUE(result.timings);
        EXPECT_GT(result.timings->decodingPredictions, 0);
        const auto lines = log.lines();
        const std::string expected = c.unsupported ? "Detected language xx is not supported, defaulting to en"
                                                   : "Detected language: " + c.language;
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    }
}

TEST(LanguageDetection, TimingsAreReadFromTheDecodersClock)
{
    // A clock that never moves: the prediction and the sampling take no time at all.
    platform::ManualClock clock;
    Window window({DE});
    // Replaces the default clock, on which the same prediction takes a measurable time in the test
    // above.
    window.decoder.clock = clock;
    auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), std::nullopt, {});
    GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
    const auto result =
        window.decoder.detectLanguage(encoderOutput(), *inputs, sampler, window.options, Float16(0.0f), {});
    EXPECT_EQ(result.language, "de");
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->decodingPredictions, 0);
    EXPECT_EQ(result.timings->decodingSampling, 0);
}

TEST(LanguageDetection, Errors)
{
    Window window({DE});
    auto inputs = window.decoder.prefillDecoderInputs(window.decoder.prepareDecoderInputs({SOT}), std::nullopt, {});
    GreedyTokenSampler sampler(Float16(0.0f), EOT, window.options);
    // Builds the call to be checked. The callable outlives this lambda's own run, so it stores the
    // decoder's address and a copy of the array pointer instead of referring to the parameters.
    const auto detect = [&](TextDecoder& decoder, const std::shared_ptr<MLMultiArray>& encoded) {
        return [&, target = &decoder, encoded] {
            target->detectLanguage(encoded, *inputs, sampler, window.options, Float16(0.0f), {});
        };
    };
    // One decoder serves two cases: without a tokenizer it fails on that, and once it has one it
    // fails on the missing model. The tokenizer is therefore checked first.
    TextDecoder noModel;
    expectWhisperError(detect(noModel, encoderOutput()), WhisperError::Case::tokenizerUnavailable,
                       "Tokenizer is unavailable");
    noModel.tokenizer = whisperTokenizer();
    expectWhisperError(detect(noModel, encoderOutput()), WhisperError::Case::modelsUnavailable,
                       "Failed to read logits size from model");
    // Uses the complete decoder, so the null encoder output is the only thing left to refuse.
    expectWhisperError(detect(window.decoder, nullptr), WhisperError::Case::prepareDecoderInputsFailed,
                       "Input must be MLMultiArray");
}

} // namespace
} // namespace quillon::testing
