// Decoder inputs on scripted models: dimensions, the arrays and their initial values, the forced
// prompt, the context prefill, cache updates through the strides, and single decoder steps.
#include "DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/Core/TextDecoderContextPrefill.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Tokens = std::vector<std::int64_t>;

// The sizes differ from one another, so a shape with two dimensions swapped, or a size read from
// the wrong feature, cannot pass by accident. S is also small enough for a test to look at each
// cache position.
constexpr std::int64_t E = 8;
constexpr std::int64_t S = 12;
constexpr std::int64_t W = 6;
constexpr std::int64_t D = 16;
constexpr std::int64_t V = 51865;
// The bit pattern is exact: sign set, exponent 13 and fraction 226/1024 give -8192 * (1 +
// 226/1024) = -10000.
constexpr std::uint16_t kClosed = 0xF0E2; // -10000

const SpecialTokens& special()
{
    return whisperTokenizer()->specialTokens();
}

nlohmann::json decoderInputs()
{
    // The decoder takes its dimensions from these shapes: E and S from `key_cache`, D and W from
    // `encoder_output_embeds`. The vocabulary size comes from the `logits` output instead.
    return {feature("input_ids", "int32", {1}),
            feature("cache_length", "int32", {1}),
            feature("key_cache", "float16", {1, E, 1, S}),
            feature("value_cache", "float16", {1, E, 1, S}),
            feature("kv_cache_update_mask", "int32", {1, S}),
            feature("encoder_output_embeds", "float16", {1, D, 1, W}),
            feature("decoder_key_padding_mask", "float16", {1, S})};
}

// Greedy decoding of the scripted decoder emits `script[cache_length]`; the step's key vector
// holds its position and its value vector -0.5.
std::filesystem::path writeDecoder(const std::filesystem::path& folder, const std::string& name, bool alignment,
                                   const Tokens& script)
{
    // The cache updates hold a single position, the one just computed. Copying them into the full
    // caches is left to the loop that drives the decoder.
    nlohmann::json outputs{feature("logits", "float16", {1, 1, V}),
                           feature("key_cache_updates", "float16", {1, E, 1, 1}),
                           feature("value_cache_updates", "float16", {1, E, 1, 1})};
    nlohmann::json rules{
        {"logits", {{"fill", 0.0}, {"peaks", {{"input", "cache_length"}, {"tokens", script}, {"value", 10.0}}}}},
        {"key_cache_updates", {{"fillFromInput", "cache_length"}}},
        {"value_cache_updates", {{"fill", -0.5}}}};
    // The alignment output is optional, and its presence is what makes the decoder report support
    // for word timestamps. Its row is filled with the step's position, so a test can tell which
    // step wrote a given row.
    if (alignment) {
        outputs.push_back(feature("alignment_heads_weights", "float16", {1, W}));
        rules["alignment_heads_weights"] = {{"fillFromInput", "cache_length"}};
    }
    return writeScriptedModel(folder, name, decoderInputs(), outputs, {{"outputs", rules}});
}

// Prefill keys hold the language id, values the task.
std::filesystem::path writePrefill(const std::filesystem::path& folder, const std::string& name, std::int64_t positions)
{
    // `positions` is the length of the prefilled stretch. Tests use 3 for the normal case and S
    // for one that leaves no room for the next step.
    return writeScriptedModel(folder, name, {feature("task", "int32", {1}), feature("language", "int32", {1})},
                              {feature("key_cache_prefill", "float16", {1, E, 1, positions}),
                               feature("value_cache_prefill", "float16", {1, E, 1, positions})},
                              {{"outputs",
                                {{"key_cache_prefill", {{"fillFromInput", "language"}}},
                                 {"value_cache_prefill", {{"fillFromInput", "task"}}}}}});
}

// Positions 0-2 are prompt positions, whose predictions are discarded.
const Tokens kScript{1, 2, 3, 440, 1012, 257, 50257};

// Holds a decoder on scripted models in a folder of its own. `folder` is declared before `decoder`
// so that it is destroyed after it, and the model files outlast the decoder that loaded them.
// Without `prefillPositions` the decoder has no prefill model and the caches start empty.
struct Fixture {
    platform::TemporaryDirectory folder{"decoder-inputs"};
    TextDecoder decoder;

    explicit Fixture(bool alignment = true, std::optional<std::int64_t> prefillPositions = std::nullopt)
    {
        decoder.loadModel(writeDecoder(folder.path(), "TextDecoder", alignment, kScript),
                          platform::MLComputeUnits::cpuOnly, false);
        decoder.tokenizer = whisperTokenizer();
        decoder.isModelMultilingual = true;
        if (prefillPositions) {
            auto prefill = std::make_shared<TextDecoderContextPrefill>();
            prefill->loadModel(writePrefill(folder.path(), "TextDecoderContextPrefill", *prefillPositions),
                               platform::MLComputeUnits::cpuOnly, false);
            decoder.prefillData = prefill;
        }
    }

    // Runs the two preparation steps in their required order: the arrays are made around the start
    // token, then the prompt and, where allowed, the caches are filled from the options. Each call
    // makes new inputs, so cases that share a fixture do not see each other's state.
    std::shared_ptr<DecodingInputs> prefilled(const std::optional<DecodingOptions>& options)
    {
        return decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({special().startOfTranscriptToken}), options,
                                            {});
    }
};

std::vector<double> values(const MLMultiArray& array)
{
    std::vector<double> result;
    for (std::int64_t i = 0; i < array.count(); ++i) result.push_back(array.value(i));
    return result;
}

// The masks once positions 0 ... open - 1 are filled and the next step writes `open`.
void expectMasksOpenUpTo(DecodingInputs& inputs, std::int64_t open)
{
    // With `open` = 3 the update mask is 1 at position 3 alone, and the padding mask is 0 at 0 to
    // 3 and closed at 4 to 11. The position about to be written is already visible, because a step
    // attends to its own token. The padding mask is compared by bits, so a negative zero or a
    // value merely near -10000 fails.
    for (std::int64_t i = 0; i < S; ++i) {
        EXPECT_EQ(inputs.kvCacheUpdateMask()->value(i), i == open ? 1 : 0) << "update mask at " << i;
        const auto bits = inputs.decoderKeyPaddingMask()->values<Float16>()[static_cast<std::size_t>(i)].bits();
        EXPECT_EQ(bits, i <= open ? 0 : kClosed) << "padding mask at " << i;
    }
}

TEST(TextDecoderInputs, DimensionsComeFromTheModelDescription)
{
    // Before a model is loaded the sizes are empty optionals rather than errors; the error comes
    // when arrays have to be made from them.
    TextDecoder unloaded;
    EXPECT_FALSE(unloaded.logitsSize());
    EXPECT_FALSE(unloaded.kvCacheEmbedDim());
    EXPECT_FALSE(unloaded.supportsWordTimestamps());
    expectWhisperError([&] { unloaded.prepareDecoderInputs({}); }, WhisperError::Case::prepareDecoderInputsFailed,
                       "Unable to determine kvCacheEmbedDim");

    Fixture aligned;
    EXPECT_EQ(aligned.decoder.logitsSize(), V);
    EXPECT_EQ(aligned.decoder.kvCacheEmbedDim(), E);
    EXPECT_EQ(aligned.decoder.kvCacheMaxSequenceLength(), S);
    EXPECT_EQ(aligned.decoder.windowSize(), W);
    EXPECT_EQ(aligned.decoder.embedSize(), D);
    EXPECT_TRUE(aligned.decoder.supportsWordTimestamps());
    EXPECT_FALSE(Fixture(false).decoder.supportsWordTimestamps());

    const platform::TemporaryDirectory folder;
    const nlohmann::json logits = nlohmann::json::array({feature("logits", "float16", {1, 1, V})});
    // Each model gets one step further before a size is missing. The first has a two-dimensional
    // `key_cache`, which yields E but no sequence length; the second has the full cache shape but
    // no `encoder_output_embeds`.
    const struct {
        nlohmann::json inputs;
        const char* message;
    } cases[] = {
        {nlohmann::json::array({feature("key_cache", "float16", {1, E})}),
         "Unable to determine kvCacheMaxSequenceLength"},
        {nlohmann::json::array({feature("key_cache", "float16", {1, E, 1, S})}),
         "Unable to determine encoderOutputDim"},
    };
    for (const auto& c : cases) {
        TextDecoder decoder;
        // The expected message doubles as the model name, which keeps the two models apart in the
        // shared folder.
        decoder.loadModel(writeScriptedModel(folder.path(), c.message, c.inputs, logits),
                          platform::MLComputeUnits::cpuOnly, false);
        expectWhisperError([&] { decoder.prepareDecoderInputs({}); }, WhisperError::Case::prepareDecoderInputsFailed,
                           c.message);
    }
}

TEST(TextDecoderInputs, PreparedArraysHaveTheModelsShapesAndInitialValues)
{
    Fixture fixture;
    const auto inputs = fixture.decoder.prepareDecoderInputs({50258});
    EXPECT_EQ(inputs->initialPrompt(), Tokens{50258});
    // The prefill caches start at the full length S. A prefill replaces them with arrays of its
    // own length, as the prefill test below checks.
    const struct {
        std::shared_ptr<MLMultiArray> array;
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
    } arrays[] = {
        {inputs->inputIds(), {1}, MLMultiArrayDataType::int32},
        {inputs->cacheLength(), {1}, MLMultiArrayDataType::int32},
        {inputs->keyCache(), {1, E, 1, S}, MLMultiArrayDataType::float16},
        {inputs->valueCache(), {1, E, 1, S}, MLMultiArrayDataType::float16},
        {inputs->alignmentWeights(), {S, W}, MLMultiArrayDataType::float16},
        {inputs->kvCacheUpdateMask(), {1, S}, MLMultiArrayDataType::int32},
        {inputs->decoderKeyPaddingMask(), {1, S}, MLMultiArrayDataType::float16},
        {inputs->prefillKeyCache(), {1, E, 1, S}, MLMultiArrayDataType::float16},
        {inputs->prefillValueCache(), {1, E, 1, S}, MLMultiArrayDataType::float16},
    };
    for (const auto& a : arrays) {
        EXPECT_EQ(a.array->shape(), a.shape);
        EXPECT_EQ(a.array->dataType(), a.type);
    }
    // The masks are left out because they do not start at zero; they are checked on their own,
    // open at position 0 for the first step.
    for (const auto& zero : {inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
                             inputs->alignmentWeights()}) {
        EXPECT_EQ(values(*zero), std::vector<double>(static_cast<std::size_t>(zero->count()), 0.0));
    }
    expectMasksOpenUpTo(*inputs, 0);
}

TEST(TextDecoderInputs, ForcedPromptFollowsTheOptions)
{
    const auto& t = special();
    const std::int64_t german = *whisperTokenizer()->convertTokenToId("<|de|>");
    const auto options = [](auto change) {
        DecodingOptions o;
        change(o);
        return std::optional<DecodingOptions>(o);
    };
    std::vector<int> longPrompt;
    // Each tenth token is 50300, from the special range, which must not reach the prompt.
    for (int i = 0; i < 300; ++i) longPrompt.push_back(i % 10 == 0 ? 50300 : 1000 + i);
    Tokens previous{t.startOfPreviousToken};
    // The prompt is cut to its last 111 tokens first and the special ones are dropped afterwards.
    // Entries 189 to 299 are 111; the 11 multiples of ten among them go, which leaves 100 tokens
    // after the start-of-previous token. Filtering first would reach further back and give a
    // different list.
    for (int i = 189; i < 300; ++i) {
        if (i % 10 != 0) previous.push_back(1000 + i);
    }
    std::vector<int> longPrefix(150);
    for (int i = 0; i < 150; ++i) longPrefix[static_cast<std::size_t>(i)] = 2000 + i;
    Tokens prefix;
    // Entries 38 to 149 are the last 112 of the 150, so the expected prefix runs from 2038 to
    // 2149.
    for (int i = 38; i < 150; ++i) prefix.push_back(2000 + i);

    const auto joined = [](Tokens a, const Tokens& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The special cases to keep: without options the prompt stays as prepared, an unknown language
    // falls back to English, and a model that is not multilingual gets neither language nor task
    // token, even if the options name German. Previous text goes before the start token, the
    // prefix after the last forced token.
    const struct {
        const char* name;
        bool multilingual;
        std::optional<DecodingOptions> options;
        Tokens expected;
    } cases[] = {
        {"no options", true, std::nullopt, {t.startOfTranscriptToken}},
        {"defaults",
         true,
         DecodingOptions{},
         {t.startOfTranscriptToken, t.englishToken, t.transcribeToken, t.timeTokenBegin}},
        {"without timestamps",
         true,
         options([](auto& o) { o.withoutTimestamps = true; }),
         {t.startOfTranscriptToken, t.englishToken, t.transcribeToken, t.noTimestampsToken}},
        {"German translation",
         true,
         options([](auto& o) {
             o.language = "de";
             o.task = DecodingTask::translate;
         }),
         {t.startOfTranscriptToken, german, t.translateToken, t.timeTokenBegin}},
        {"unknown language",
         true,
         options([](auto& o) { o.language = "xx"; }),
         {t.startOfTranscriptToken, t.englishToken, t.transcribeToken, t.timeTokenBegin}},
        {"English-only model",
         false,
         options([](auto& o) { o.language = "de"; }),
         {t.startOfTranscriptToken, t.timeTokenBegin}},
        {"last 111 prompt tokens without specials", true, options([&](auto& o) { o.promptTokens = longPrompt; }),
         joined(previous, {t.startOfTranscriptToken, t.englishToken, t.transcribeToken, t.timeTokenBegin})},
        {"last 112 prefix tokens", true, options([&](auto& o) { o.prefixTokens = longPrefix; }),
         joined({t.startOfTranscriptToken, t.englishToken, t.transcribeToken, t.timeTokenBegin}, prefix)},
    };
    Fixture fixture;
    for (const auto& c : cases) {
        fixture.decoder.isModelMultilingual = c.multilingual;
        const auto inputs = fixture.prefilled(c.options);
        EXPECT_EQ(inputs->initialPrompt(), c.expected) << c.name;
        // Forcing the prompt only extends the token list. The fixture has no prefill model, so no
        // position is filled yet and the masks still stand at 0.
        EXPECT_EQ(inputs->cacheLength()->value(0), 0) << c.name;
        expectMasksOpenUpTo(*inputs, 0);
    }
}

TEST(TextDecoderInputs, PrefillFillsTheFirstCachePositions)
{
    const auto german = *whisperTokenizer()->convertTokenToId("<|de|>");
    // The prefill model copies its inputs into its outputs, so the caches reveal which language
    // and task it was given: 1 for translate, 0 for transcribe.
    const struct {
        bool multilingual;
        DecodingTask task;
        std::int64_t language;
        double taskValue;
    } cases[] = {
        {true, DecodingTask::translate, german, 1},
        {true, DecodingTask::transcribe, german, 0},
        {false, DecodingTask::translate, special().englishToken, 0}, // English-only: transcribe, English
    };
    for (const auto& c : cases) {
        Fixture fixture(true, 3);
        fixture.decoder.isModelMultilingual = c.multilingual;
        DecodingOptions options;
        options.language = "de";
        options.task = c.task;
        const auto inputs = fixture.prefilled(options);
        EXPECT_EQ(inputs->cacheLength()->value(0), 3);
        expectMasksOpenUpTo(*inputs, 3);
        // The id passes through a 16-bit float on its way into the cache, so the expected value
        // must be rounded the same way. Between 32768 and 65504 those floats are 32 apart: 50258,
        // for instance, becomes 50272.
        const double languageValue = Float16(static_cast<double>(c.language)).toFloat();
        for (std::int64_t channel = 0; channel < E; ++channel) {
            // Runs over the whole cache, not just the filled part, so a prefill that spills past
            // position 2 is caught as well.
            for (std::int64_t position = 0; position < S; ++position) {
                const bool filled = position < 3;
                EXPECT_EQ(inputs->keyCache()->value({0, channel, 0, position}), filled ? languageValue : 0.0);
                EXPECT_EQ(inputs->valueCache()->value({0, channel, 0, position}), filled ? c.taskValue : 0.0);
            }
        }
        EXPECT_EQ(inputs->prefillKeyCache()->shape(), (std::vector<std::int64_t>{1, E, 1, 3}));
    }
}

TEST(TextDecoderInputs, PrefillIsSkippedWhenNotAllowedOrUnavailable)
{
    const auto cacheUntouched = [](DecodingInputs& inputs) {
        EXPECT_EQ(inputs.cacheLength()->value(0), 0);
        EXPECT_EQ(values(*inputs.keyCache()), std::vector<double>(E * S, 0.0));
        expectMasksOpenUpTo(inputs, 0);
    };
    Fixture fixture(true, 3);
    DecodingOptions withPrompt;
    // An empty list is enough to turn the prefill off: what counts is that prompt tokens were set,
    // not how many there are.
    withPrompt.promptTokens = std::vector<int>{};
    cacheUntouched(*fixture.prefilled(withPrompt));
    DecodingOptions noCache;
    noCache.usePrefillCache = false;
    cacheUntouched(*fixture.prefilled(noCache));
    cacheUntouched(*fixture.prefilled(std::nullopt));

    const EngineLogCapture log(bracken::Logging::LogLevel::error);
    // A prefill model that is present but unloaded is not an error for the caller. The prompt is
    // still forced to its four tokens, the caches stay empty, and one log line tells of it.
    fixture.decoder.prefillData->unloadModel();
    const auto inputs = fixture.prefilled(DecodingOptions{});
    EXPECT_EQ(inputs->initialPrompt().size(), 4u);
    cacheUntouched(*inputs);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Unable to prefill cache"});
}

TEST(TextDecoderInputs, PrefillFailuresWriteNothing)
{
    // A prefill of S positions would put the next step at position 12, past the masks' last index,
    // 11. The inputs are prepared outside the throwing call so that they can be inspected
    // afterwards: the refusal must come before the first write.
    Fixture tooLong(true, S);
    const auto inputs = tooLong.decoder.prepareDecoderInputs({});
    EXPECT_THROW(tooLong.decoder.prefillDecoderInputs(inputs, DecodingOptions{}, {}), std::out_of_range);
    EXPECT_EQ(values(*inputs->keyCache()), std::vector<double>(E * S, 0.0));
    expectMasksOpenUpTo(*inputs, 0);

    Fixture fixture(true, 3);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(fixture.decoder.prefillDecoderInputs(fixture.decoder.prepareDecoderInputs({}), DecodingOptions{},
                                                      stopped.get_token()),
                 platform::CancellationError);

    // A second implementation of the interface, with just enough to compile. The prefill needs the
    // concrete `DecodingInputs` for its caches and masks, so it has to reject this type with an
    // error rather than use it.
    struct OtherInputs : DecodingInputsType {
        Tokens prompt;
        std::shared_ptr<MLMultiArray> array;
        Tokens& initialPrompt() override { return prompt; }
        std::shared_ptr<MLMultiArray>& inputIds() override { return array; }
        std::shared_ptr<MLMultiArray>& cacheLength() override { return array; }
        void reset(std::int64_t, std::int64_t) override {}
    };
    expectWhisperError([&] { fixture.decoder.prefillDecoderInputs(std::make_shared<OtherInputs>(), std::nullopt, {}); },
                       WhisperError::Case::prepareDecoderInputsFailed,
                       "Unable to cast decoderInputs to DecodingInputs");
    // The tokenizer is required even without options, when no token beyond the start token would
    // be added.
    fixture.decoder.tokenizer = nullptr;
    expectWhisperError([&] { fixture.prefilled(std::nullopt); }, WhisperError::Case::tokenizerUnavailable,
                       "Tokenizer is unavailable");
}

// Element values that tell every channel and position apart.
std::shared_ptr<MLMultiArray> numbered(std::vector<std::int64_t> shape, double offset)
{
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float16);
    // The remainder bounds the values: 268800 elements numbered straight through would exceed
    // 65504, the largest 16-bit float. The offsets chosen by the copy test keep caches negative
    // and slices positive, in ranges that do not overlap, so an old element cannot pass for a
    // copied one.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, offset + static_cast<double>(i % 1000));
    return array;
}

TEST(KVCacheUpdate, CopiesEachChannelToThePositionsThroughTheStrides)
{
    // Enough channels and positions for the copy to run on several threads.
    constexpr std::int64_t channels = 1200;
    constexpr std::int64_t length = 224;
    // The cases are the whole cache, its first position, its last, and a run of 5 at 219 that ends
    // exactly at position 223.
    const struct {
        std::int64_t sliceLength;
        std::int64_t insertAt;
    } cases[] = {{length, 0}, {1, 0}, {1, 223}, {5, 219}};
    for (const auto& c : cases) {
        auto keys = numbered({1, channels, 1, length}, -2000);
        auto valuesCache = numbered({1, channels, 1, length}, -3000);
        // The update writes in place, so the old contents must be saved first.
        const auto before = values(*keys);
        const auto keySlice = numbered({1, channels, 1, c.sliceLength}, 1000);
        const auto valueSlice = numbered({1, channels, 1, c.sliceLength}, 3000);
        TextDecoding::updateKVCache(*keys, *keySlice, *valuesCache, *valueSlice, c.insertAt);
        for (std::int64_t j = 0; j < channels; ++j) {
            for (std::int64_t p = 0; p < length; ++p) {
                // Position in the slice that lands on cache position p; outside 0 to sliceLength -
                // 1 the cache must be unchanged. For 5 positions at 219, p = 221 takes slice
                // position 2 and p = 218 gives -1.
                const std::int64_t k = p - c.insertAt;
                // Element offsets use the arrays' own strides, since cache and slice differ in
                // length and so in the distance between channels. The other two dimensions have
                // size 1 and add nothing.
                const std::int64_t element = j * keys->strides()[1] + p * keys->strides()[3];
                if (k >= 0 && k < c.sliceLength) {
                    const std::int64_t source = j * keySlice->strides()[1] + k * keySlice->strides()[3];
                    ASSERT_EQ(keys->value(element), keySlice->value(source)) << j << ", " << p;
                    ASSERT_EQ(valuesCache->value(element), valueSlice->value(source)) << j << ", " << p;
                } else {
                    ASSERT_EQ(keys->value(element), before[static_cast<std::size_t>(element)]) << j << ", " << p;
                }
            }
        }
    }
}

TEST(KVCacheUpdate, RefusesPositionsPastTheCacheAndMismatchedLayouts)
{
    const auto keys = numbered({1, E, 1, S}, 0);
    const auto cacheValues = numbered({1, E, 1, S}, 0);
    const auto before = values(*keys);
    const auto slice = numbered({1, E, 1, 2}, 500);
    const auto narrow = numbered({1, E - 1, 1, 1}, 500);
    const auto other = numbered({1, E, 1, 3}, 500);
    const auto longSlice = numbered({1, E, 1, S + 1}, 500);
    auto integers = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, E, 1, 2}, MLMultiArrayDataType::int32);
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *slice, *cacheValues, *slice, -1), std::out_of_range);
    // Two positions at 11 would end at 13, one past the cache's 12. The start alone is in range,
    // so the check has to include the slice length.
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *slice, *cacheValues, *slice, S - 1), std::out_of_range);
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *longSlice, *cacheValues, *longSlice, 0), std::out_of_range);
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *narrow, *cacheValues, *narrow, 0), std::invalid_argument);
    // Here the key slice would fit by itself; it is the value slice that has another length. Both
    // pairs must be checked before either is copied, or the keys would already be changed when the
    // error is thrown.
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *slice, *cacheValues, *other, 0), std::invalid_argument);
    EXPECT_THROW(TextDecoding::updateKVCache(*keys, *integers, *cacheValues, *integers, 0), std::invalid_argument);
    EXPECT_EQ(values(*keys), before);
    // 10 + 2 = 12 just fits, which shows that the limit is not one too strict.
    EXPECT_NO_THROW(TextDecoding::updateKVCache(*keys, *slice, *cacheValues, *slice, S - 2));
}

TEST(KVCacheUpdate, AlignmentWeightsGoToTheNextRow)
{
    auto weights = numbered({S, W}, 0);
    const auto before = values(*weights);
    const auto row = numbered({1, W}, 700);
    TextDecoding::updateAlignmentWeights(*weights, *row, 4);
    for (std::int64_t r = 0; r < S; ++r) {
        for (std::int64_t i = 0; i < W; ++i) {
            // The weights of token index 4 belong in row 5, one further on, and the other rows
            // keep their contents. `before` is flat, so row r starts at r * W.
            const double expected = r == 5 ? row->value(i) : before[static_cast<std::size_t>(r * W + i)];
            EXPECT_EQ(weights->value({r, i}), expected) << r << ", " << i;
        }
    }
    // Because of the shift, index S - 1 would need row 12, which does not exist. Index -1 would
    // land on the valid row 0 and is refused all the same.
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(*weights, *row, S - 1), std::out_of_range);
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(*weights, *row, -1), std::out_of_range);
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(*weights, *numbered({1, W + 1}, 0), 0), std::invalid_argument);
}

TextDecoderMLMultiArrayInputType stepInputs(DecodingInputs& inputs, const std::shared_ptr<MLMultiArray>& encoderOutput)
{
    // Hands over the arrays of `inputs` themselves, not copies of their contents, so what the loop
    // writes into caches and masks is there for the next prediction.
    return {.inputIds = inputs.inputIds(),
            .cacheLength = inputs.cacheLength(),
            .keyCache = inputs.keyCache(),
            .valueCache = inputs.valueCache(),
            .kvCacheUpdateMask = inputs.kvCacheUpdateMask(),
            .encoderOutputEmbeds = encoderOutput,
            .decoderKeyPaddingMask = inputs.decoderKeyPaddingMask()};
}

TEST(TextDecoderPrediction, StepsThroughThePromptAndSamplesTheScriptedTokens)
{
    Fixture fixture;
    DecodingOptions options;
    options.withoutTimestamps = true;
    const auto inputs = fixture.prefilled(options);
    const Tokens prompt = inputs->initialPrompt();
    // The contents do not matter: the scripted rules look at `cache_length` alone. Only shape and
    // type have to match the model's input.
    const auto encoderOutput =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, D, 1, W}, MLMultiArrayDataType::float16);
    GreedyTokenSampler sampler(Float16(0.0f), special().endToken, options);

    // Mirrors one window's loop: force the prompt, then feed back what is sampled.
    Tokens tokens = prompt;
    std::vector<float> logProbs(prompt.size(), 0.0f);
    std::int64_t next = prompt[0];
    for (std::int64_t t = 0;; ++t) {
        // While t is within the prompt, the prompt's token replaces whatever the previous step
        // sampled. From t = 4 on, `next` keeps the sampled token.
        if (t < static_cast<std::int64_t>(prompt.size())) next = prompt[static_cast<std::size_t>(t)];
        inputs->inputIds()->setValue(0, static_cast<double>(next));
        inputs->cacheLength()->setValue(0, static_cast<double>(t));
        const auto output = fixture.decoder.predictLogits(stepInputs(*inputs, encoderOutput), {});
        ASSERT_TRUE(output.logits);
        ASSERT_TRUE(output.cache);
        ASSERT_TRUE(output.cache->alignmentWeights);
        const auto sampled = sampler.update(tokens, *output.logits, logProbs);
        next = sampled.tokens.back();
        // Leaves before anything is stored: the end token is not added to `tokens`, and the step
        // that produced it writes neither caches nor masks.
        if (sampled.completed) break;
        // The prediction made while feeding the last prompt token, at t = 3, is the first one
        // kept. Predictions at 0 to 2 are dropped because the prompt already fixes what follows
        // them.
        if (t >= static_cast<std::int64_t>(prompt.size()) - 1) {
            tokens.push_back(next);
            logProbs.push_back(sampled.logProbs.back());
        }
        // The keys and values of step t go to position t, the one its input token occupies, while
        // the alignment weights go to row t + 1.
        TextDecoding::updateKVCache(*inputs->keyCache(), *output.cache->keyCache, *inputs->valueCache(),
                                    *output.cache->valueCache, t);
        TextDecoding::updateAlignmentWeights(*inputs->alignmentWeights(), *output.cache->alignmentWeights, t);
        // Prepares the step after this one: position t + 1 becomes visible, and the single 1 of
        // the update mask moves there. If the old 1 stayed, the mask would mark two positions.
        inputs->decoderKeyPaddingMask()->setValue(t + 1, 0);
        inputs->kvCacheUpdateMask()->setValue(t, 0);
        inputs->kvCacheUpdateMask()->setValue(t + 1, 1);
        // Stops a decoder that does not reach its end token. At t = 11 the mask writes above would
        // go to index 12, past the end, so the loop has to give up one step earlier.
        ASSERT_LT(t, S - 2) << "never ended";
    }
    EXPECT_EQ(Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(prompt.size()), tokens.end()),
              (Tokens{440, 1012, 257}));
    EXPECT_EQ(next, special().endToken);
    // Steps 0-5 wrote their position's vectors; the ending step 6 wrote nothing.
    for (std::int64_t p = 0; p < S; ++p) {
        // The scripted key vector holds its step's position, so position p must read p; a vector
        // stored one place off would show at once.
        EXPECT_EQ(inputs->keyCache()->value({0, E - 1, 0, p}), p < 6 ? p : 0) << p;
        EXPECT_EQ(inputs->valueCache()->value({0, 0, 0, p}), p < 6 ? -0.5 : 0) << p;
        // Rows are shifted by one against the steps: step 3 wrote a 3 into row 4. Row 0 is written
        // by no step and stays zero.
        EXPECT_EQ(inputs->alignmentWeights()->value({p, W - 1}), p >= 1 && p <= 6 ? p - 1 : 0) << p;
    }
    // The last completed step was 5, which opened position 6; the ending step left the masks
    // there.
    expectMasksOpenUpTo(*inputs, 6);
}

TEST(TextDecoderPrediction, WithoutAModelOrInputsThereIsNothingToPredict)
{
    Fixture fixture;
    const auto inputs = fixture.prefilled(std::nullopt);
    const auto encoderOutput =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, D, 1, W}, MLMultiArrayDataType::float16);
    auto incomplete = stepInputs(*inputs, encoderOutput);
    // One missing array is enough to make the input invalid, and it is reported as a failed
    // transcription instead of being run.
    incomplete.encoderOutputEmbeds = nullptr;
    expectWhisperError([&] { fixture.decoder.predictLogits(incomplete, {}); }, WhisperError::Case::transcriptionFailed,
                       "Input must be TextDecoderMLMultiArrayInputType");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(fixture.decoder.predictLogits(stepInputs(*inputs, encoderOutput), stopped.get_token()),
                 platform::CancellationError);

    Fixture withoutAlignment(false);
    // The inputs were made by the other fixture's decoder and fit here because both models declare
    // the same inputs. Without the alignment output the caches still come back; just the weights
    // are absent.
    const auto plain = withoutAlignment.decoder.predictLogits(stepInputs(*inputs, encoderOutput), {});
    ASSERT_TRUE(plain.cache);
    EXPECT_FALSE(plain.cache->alignmentWeights);

    fixture.decoder.unloadModel();
    // An unloaded model gives an empty output and no exception, so a caller has to check `logits`
    // and `cache` before using them.
    const auto nothing = fixture.decoder.predictLogits(stepInputs(*inputs, encoderOutput), {});
    EXPECT_FALSE(nothing.logits);
    EXPECT_FALSE(nothing.cache);
}

} // namespace
} // namespace quillon::testing
