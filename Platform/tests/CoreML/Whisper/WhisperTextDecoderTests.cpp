// Decoder semantics the engine relies on: cache placement and masking, the cross-attention
// cache keyed by encoder output, concurrent windows, and input checks.
#include "WhisperTestSupport.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

namespace platform::testing {
namespace {

// The tests index this list and the output of decodeAll with the same number, so entry n is the
// input whose logits are expected[n].
const std::vector<std::int32_t> kTokens{50258, 50259, 50359, 50363, 1012, 257, 50257};

// `frequency` is in radians per second, as the sine's argument has no factor of 2 pi. At 16000
// samples per second, 2000.0 repeats about every 50 samples and 17000.0 about every 6; the 480000
// samples last 30 seconds.
std::shared_ptr<MLMultiArray> encodedSignal(double frequency)
{
    const auto& model = WhisperMicroModel::shared();
    std::vector<float> audio(480000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.4f * static_cast<float>(std::sin(frequency * static_cast<double>(i) / 16000.0));
    }
    return runEncoder(*model.encoder, runMel(*model.mel, audio));
}

// Each encoder output once: the micro encoder is the slow part of these tests.
const std::shared_ptr<MLMultiArray>& encodedLow()
{
    // The first caller initialises the static, and C++ makes other threads wait for that, so the
    // concurrent decodes below can call this function too.
    static const auto encoded = encodedSignal(2000.0);
    return encoded;
}
const std::shared_ptr<MLMultiArray>& encodedHigh()
{
    static const auto encoded = encodedSignal(17000.0);
    return encoded;
}

// Each call decodes through a new session that starts at position 0, so two calls with the same
// encoder output can be compared for exact equality.
std::vector<std::vector<float>> decodeAll(const std::shared_ptr<MLMultiArray>& encoded)
{
    DecoderSession session(WhisperMicroModel::shared().decoder, encoded);
    std::vector<std::vector<float>> logits;
    for (const auto token : kTokens) logits.push_back(session.step(token).logits);
    return logits;
}

// The expected logits come from a session whose caches nobody touched. The comparison is exact,
// and a NaN that leaked into the logits would fail it as well, since NaN compares unequal even to
// itself.
TEST(WhisperTextDecoder, StaleAndClosedCachePositionsDoNotChangeAStep)
{
    const auto expected = decodeAll(encodedLow());
    DecoderSession session(WhisperMicroModel::shared().decoder, encodedLow());
    for (std::size_t n = 0; n < kTokens.size(); ++n) {
        // Garbage beyond the step's own position (masked) and NaN at it: the update replaces
        // it, so not even a zero weight may touch what the cache holds there.
        auto keys = session.keyCache().values<Float16>();
        auto values = session.valueCache().values<Float16>();
        // The position is the last axis, so i % size recovers it from a flat index. With a size of
        // 10 and own at 3, index 12 is position 2 and is skipped, index 13 becomes NaN, and index
        // 14 gets -34 as key and -30 as value. One loop bound serves both caches, so they must be
        // equally long.
        const std::size_t size = static_cast<std::size_t>(session.keyCache().shape()[3]);
        const auto own = static_cast<std::size_t>(session.position());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Earlier positions hold what past steps stored and the coming step attends to;
            // overwriting them would rightly change its logits.
            if (i % size < own) continue;
            const bool atOwn = i % size == own;
            // The remainders give whole numbers from -48 to 48 here and from -44 to 44 below,
            // which Float16 holds exactly.
            keys[i] = atOwn ? Float16(std::nanf("")) : Float16(static_cast<float>(i % 97) - 48.0f);
            values[i] = atOwn ? Float16(std::nanf("")) : Float16(static_cast<float>(i % 89) - 44.0f);
        }
        const auto step = session.step(kTokens[n]);
        EXPECT_EQ(step.logits, expected[n]) << "step " << n;
        // An empty alignment vector sums to 0 and fails the check, so this test needs a decoder
        // that has the alignment output.
        const float total = std::accumulate(step.alignment.begin(), step.alignment.end(), 0.0f);
        EXPECT_NEAR(total, 1.0f, 2e-2f) << "alignment weights are a distribution over the frames";
    }
}

TEST(WhisperTextDecoder, CrossAttentionFollowsTheEncoderOutputOfEachWindow)
{
    const auto low = decodeAll(encodedLow());
    const auto high = decodeAll(encodedHigh());
    // If both signals gave the same logits, a mix-up between the windows would go unnoticed below.
    ASSERT_NE(low, high);
    // Interleaved windows on one model must not pick up each other's cross-attention.
    const auto& model = WhisperMicroModel::shared();
    // Both sessions share one decoder and take turns, so the encoder output it is given changes
    // with every prediction.
    DecoderSession first(model.decoder, encodedLow());
    DecoderSession second(model.decoder, encodedHigh());
    for (std::size_t n = 0; n < kTokens.size(); ++n) {
        EXPECT_EQ(first.step(kTokens[n]).logits, low[n]);
        EXPECT_EQ(second.step(kTokens[n]).logits, high[n]);
    }
}

TEST(WhisperTextDecoder, WindowsDecodeConcurrentlyWithTheSameResults)
{
    const auto low = decodeAll(encodedLow());
    const auto high = decodeAll(encodedHigh());
    // Sized before the threads start, so each one assigns its own element and the vector is not
    // reallocated under them.
    std::vector<std::vector<std::vector<float>>> results(4);
    {
        // A jthread joins when destroyed, so the end of this scope waits for all four decodes
        // before the results are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&results, i] { results[i] = decodeAll(i % 2 == 0 ? encodedLow() : encodedHigh()); });
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 == 0 ? low : high) << "thread " << i;
}

TEST(WhisperTextDecoder, RejectsATokenOutsideTheVocabularyAndAPositionBeyondTheContext)
{
    const auto& model = WhisperMicroModel::shared();
    const auto& description = model.decoder->modelDescription().inputDescriptionsByName;
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays;
    for (const auto& [name, feature] : description) {
        // Shapes and types come from the model's own description, which leaves the token or the
        // position as the reason for a rejection.
        arrays[name] =
            std::make_shared<MLMultiArray>(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
    }
    arrays["kv_cache_update_mask"]->setValue(0, 1);
    struct Case {
        std::int32_t token;
        std::int32_t position;
        const char* message;
    };
    // Each case breaks one rule: a token above the range, one below it, then an accepted token at
    // a position that is too large.
    for (const Case& c : {Case{51865, 0, "outside the vocabulary"}, Case{-1, 0, "outside the vocabulary"},
                          Case{50258, 448, "beyond the decoder's positions"}}) {
        // The arrays are reused, so both inputs are set every time; otherwise the bad token of one
        // case would remain in the next.
        arrays["input_ids"]->setValue(0, c.token);
        arrays["cache_length"]->setValue(0, c.position);
        try {
            (void)model.decoder->prediction(MLDictionaryFeatureProvider(arrays));
            ADD_FAILURE() << "token " << c.token << " at " << c.position << " was accepted";
        } catch (const MLModelError& error) {
            // The message tells which check refused the input; the exception type alone would be
            // the same for a wrong token and a wrong position.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform::testing
