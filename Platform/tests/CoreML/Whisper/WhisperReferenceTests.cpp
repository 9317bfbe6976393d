// The C++ models against the independent numpy reference (reference.py), on the micro model.
#include "WhisperTestSupport.hpp"

#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "TestSupport/EveryVectorLevel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace platform::testing {
namespace {

constexpr std::size_t kWindow = 480000;
const char* const kSpeechClip =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

// The float32 path's tolerance: its outputs are float16 (half an ulp is 5e-4 of the value) and
// float32 sums in another order than numpy's.
constexpr double kFloat32Absolute = 1e-2;
constexpr double kFloat32Relative = 5e-3;

// Largest |a - b| / (atol + rtol·|b|); at most 1 when every element is within tolerance.
double worstError(const std::vector<float>& actual, const std::vector<float>& expected, double atol, double rtol)
{
    EXPECT_EQ(actual.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        worst = std::max(worst, std::fabs(actual[i] - expected[i]) / (atol + rtol * std::fabs(expected[i])));
    }
    return worst;
}

// A window of a tone that wanders in pitch.
std::vector<float> testAudio()
{
    std::vector<float> audio(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) {
        audio[i] = 0.3f * static_cast<float>(
                              std::sin(0.05 * static_cast<double>(i) + 1e-6 * static_cast<double>(i * i % 9973)));
    }
    return audio;
}

// The encoder's output [1, width, 1, frames] channel-major as [frames, width].
std::vector<float> timeMajorOf(const MLMultiArray& encoded)
{
    const auto& model = WhisperMicroModel::shared();
    const auto width = static_cast<std::size_t>(model.dimensions.width);
    const auto frames = static_cast<std::size_t>(model.dimensions.audioFrames);
    const auto channelMajor = asFloats(encoded);
    std::vector<float> timeMajor(channelMajor.size());
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t t = 0; t < frames; ++t) timeMajor[t * width + c] = channelMajor[c * frames + t];
    }
    return timeMajor;
}

// The reference's runs, on `Base`'s setting.
template <class Base>
class WhisperReferenceOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (this->IsSkipped()) return;
        python_ = numpyPython();
        if (!python_) GTEST_SKIP() << "python3 with numpy is missing (scripts/setup installs python3-numpy)";
    }

    // The reference's encoder output for `mel`, [audioFrames, width] time-major.
    std::vector<float> referenceEncoding(const MLMultiArray& mel)
    {
        writeFloats(scratch_ / "mel.f32", asFloats(mel));
        EXPECT_TRUE(runReference(*python_, {"encoder", WhisperMicroModel::shared().checkpoint.string(),
                                            (scratch_ / "mel.f32").string(), (scratch_ / "encoded.f32").string()}));
        return readFloats(scratch_ / "encoded.f32");
    }

    std::vector<float> referenceMel(const std::vector<float>& audio)
    {
        writeFloats(scratch_ / "audio.f32", audio);
        EXPECT_TRUE(
            runReference(*python_, {"mel", (scratch_ / "audio.f32").string(), "80", (scratch_ / "mel.f32").string()}));
        return readFloats(scratch_ / "mel.f32");
    }

    // The speech clip's window as the reference reads it, or nothing without the clip.
    std::vector<float> speech()
    {
        if (!std::filesystem::exists(kSpeechClip)) return {};
        EXPECT_TRUE(
            runReference(*python_, {"audio", kSpeechClip, std::to_string(kWindow), (scratch_ / "speech.f32").string()}));
        return readFloats(scratch_ / "speech.f32");
    }

    std::optional<std::string> python_;
    TemporaryDirectory scratch_{"whisper-reference"};
};

using WhisperReference = WhisperReferenceOn<::testing::Test>;
// The float32 paths at every level this processor has, as its default precision there.
class WhisperReferenceAtEveryLevel : public WhisperReferenceOn<EveryVectorLevel> {};

TEST_F(WhisperReference, MelFeaturesMatchOnAPureToneAndOnSpeech)
{
    const auto& model = WhisperMicroModel::shared();
    std::vector<float> tone(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) {
        tone[i] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
    }
    // Features are float16 of values near ±1.5: half an ulp is 1e-3.
    EXPECT_LE(worstError(asFloats(*runMel(*model.mel, tone)), referenceMel(tone), 2e-3, 2e-3), 1.0);

    const auto clip = speech();
    if (clip.empty()) GTEST_SKIP() << "pocketsphinx-testdata is missing";
    EXPECT_LE(worstError(asFloats(*runMel(*model.mel, clip)), referenceMel(clip), 2e-3, 2e-3), 1.0);
}

TEST_P(WhisperReferenceAtEveryLevel, EncoderAndEveryDecoderStepMatchAFullRecomputation)
{
    const auto& model = WhisperMicroModel::shared();
    const auto frames = static_cast<std::size_t>(model.dimensions.audioFrames);
    const auto mel = runMel(*model.mel, testAudio());
    // Loaded under the cap, which leaves the default precision float32 at each of these levels.
    const auto encoded = runEncoder(*model.encoderAtTheLevelInUse(), mel);
    const auto timeMajor = timeMajorOf(*encoded);
    EXPECT_LE(worstError(timeMajor, referenceEncoding(*mel), kFloat32Absolute, kFloat32Relative), 1.0);

    // The prompt, a few text tokens and the end token, each step against its whole prefix.
    const std::vector<std::int32_t> tokens{50258, 50259, 50359, 50363, 440, 7437, 13, 50257};
    writeFloats(scratch_ / "encoded-cpp.f32", timeMajor);
    std::string list;
    for (const auto token : tokens) {
        if (!list.empty()) list += ',';
        list += std::to_string(token);
    }
    ASSERT_TRUE(
        runReference(*python_, {"decoder", model.checkpoint.string(), (scratch_ / "encoded-cpp.f32").string(), list,
                                (scratch_ / "logits.f32").string(), (scratch_ / "alignment.f32").string()}));
    const auto logits = readFloats(scratch_ / "logits.f32");
    const auto alignment = readFloats(scratch_ / "alignment.f32");
    const auto vocabulary = static_cast<std::size_t>(model.dimensions.vocabulary);

    DecoderSession session(model.decoder, encoded);
    for (std::size_t n = 0; n < tokens.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        const auto step = session.step(tokens[n]);
        const std::vector<float> expectedLogits(logits.begin() + static_cast<std::ptrdiff_t>(n * vocabulary),
                                                logits.begin() + static_cast<std::ptrdiff_t>((n + 1) * vocabulary));
        EXPECT_LE(worstError(step.logits, expectedLogits, kFloat32Absolute, kFloat32Relative), 1.0);
        const std::vector<float> expectedAlignment(alignment.begin() + static_cast<std::ptrdiff_t>(n * frames),
                                                   alignment.begin() + static_cast<std::ptrdiff_t>((n + 1) * frames));
        EXPECT_LE(worstError(step.alignment, expectedAlignment, 1e-5, 5e-3), 1.0);
    }
}

// bfloat16 keeps 8 significant bits, so rounding moves an operand by up to u = 2^-8 of itself,
// evenly spread. A term x·w of a product carries two such independent errors (variance
// 2u²/3 of its square), and a sum of n terms of either sign is off by u·√(2/3)·√Σ(x·w)² while
// the sum itself is about √Σ(x·w)²: the depth n cancels, and each product is off by u·√(2/3) of
// its outputs' spread. A window passes P = 2 + 6·layers such products (the two convolutions;
// the query-key-value, scores, mixing, output, fc1 and fc2 products of each layer; scores of
// order one, as their scale makes them, pass their error on through the softmax unchanged),
// whose errors add in quadrature through the residual sums and layer norms, which keep each at
// the output's scale: σ = u·√(2P/3) of the output's root mean square. The largest of 10^5
// normal deviates stays under 5σ; the float32 tolerance comes on top.
double bfloat16Absolute(const WhisperDimensions& dimensions, const std::vector<float>& expected)
{
    double squares = 0;
    for (const float value : expected) squares += static_cast<double>(value) * value;
    const double products = 2.0 + 6.0 * static_cast<double>(dimensions.encoderLayers);
    const double sigma = std::ldexp(1.0, -8) * std::sqrt(2.0 * products / 3.0) *
                         std::sqrt(squares / static_cast<double>(expected.size()));
    return kFloat32Absolute + 5.0 * sigma;
}

TEST_F(WhisperReference, BFloat16EncoderMatchesWithinItsRounding)
{
    if (!whisper::canRunBFloat16()) GTEST_SKIP() << "this processor has no bfloat16 dot products";
    const auto& model = WhisperMicroModel::shared();
    const auto mel = runMel(*model.mel, testAudio());
    const auto expected = referenceEncoding(*mel);
    const auto actual = timeMajorOf(*runEncoder(*model.encoderIn("bfloat16"), mel));
    EXPECT_LE(worstError(actual, expected, bfloat16Absolute(model.dimensions, expected), kFloat32Relative), 1.0);
}

// bfloat16 products move the encoder's output (so that path ran); on these clips the micro
// model's greedy tokens stay those of float32. That holds for these choices only: where float32's
// choice leads by less than bfloat16 moves the logits, the other token may win.
TEST_F(WhisperReference, BFloat16EncoderKeepsTheGreedyTokensOfFloat32OnEveryClip)
{
    if (!whisper::canRunBFloat16()) GTEST_SKIP() << "this processor has no bfloat16 dot products";
    const auto& model = WhisperMicroModel::shared();
    const auto float32Encoder = model.encoderIn("float32");
    const auto bfloat16Encoder = model.encoderIn("bfloat16");
    struct Clip {
        const char* reason;
        std::function<std::vector<float>()> audio;
    };
    const Clip clips[] = {
        {"the encoder reference's wandering tone", testAudio},
        {"a steady mix of tones",
         [] {
             std::vector<float> audio(kWindow);
             for (std::size_t i = 0; i < kWindow; ++i) audio[i] = 0.3f * std::sin(0.031f * static_cast<float>(i % 7919));
             return audio;
         }},
        {"a tone that fades in and out",
         [] {
             std::vector<float> audio(kWindow);
             for (std::size_t i = 0; i < kWindow; ++i) {
                 const double t = static_cast<double>(i);
                 audio[i] = static_cast<float>(0.4 * std::sin(0.05 * t) * std::sin(0.00002 * t));
             }
             return audio;
         }},
        {"read speech", [this] { return speech(); }},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.reason);
        const auto audio = clip.audio();
        if (audio.empty()) continue;
        const auto mel = runMel(*model.mel, audio);
        EXPECT_NE(asFloats(*runEncoder(*float32Encoder, mel)), asFloats(*runEncoder(*bfloat16Encoder, mel)));
        EXPECT_EQ(greedyTokens(bfloat16Encoder, model.decoder, mel, 24),
                  greedyTokens(float32Encoder, model.decoder, mel, 24));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, WhisperReferenceAtEveryLevel,
                         ::testing::ValuesIn(WhisperReferenceAtEveryLevel::float32Levels),
                         WhisperReferenceAtEveryLevel::name);

} // namespace
} // namespace platform::testing
