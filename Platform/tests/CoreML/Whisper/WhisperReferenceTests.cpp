// The C++ models against the independent numpy reference (reference.py), on the micro model.
#include "WhisperTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::testing {
namespace {

constexpr std::size_t kWindow = 480000;
const char* const kSpeechClip =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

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

class WhisperReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        python_ = numpyPython();
        if (!python_) GTEST_SKIP() << "python3 with numpy is missing (scripts/setup installs python3-numpy)";
    }

    std::vector<float> referenceMel(const std::vector<float>& audio)
    {
        writeFloats(scratch_ / "audio.f32", audio);
        EXPECT_TRUE(
            runReference(*python_, {"mel", (scratch_ / "audio.f32").string(), "80", (scratch_ / "mel.f32").string()}));
        return readFloats(scratch_ / "mel.f32");
    }

    std::optional<std::string> python_;
    TemporaryDirectory scratch_{"whisper-reference"};
};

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

    if (!std::filesystem::exists(kSpeechClip)) GTEST_SKIP() << "pocketsphinx-testdata is missing";
    ASSERT_TRUE(
        runReference(*python_, {"audio", kSpeechClip, std::to_string(kWindow), (scratch_ / "speech.f32").string()}));
    const auto speech = readFloats(scratch_ / "speech.f32");
    EXPECT_LE(worstError(asFloats(*runMel(*model.mel, speech)), referenceMel(speech), 2e-3, 2e-3), 1.0);
}

TEST_F(WhisperReference, EncoderAndEveryDecoderStepMatchAFullRecomputation)
{
    const auto& model = WhisperMicroModel::shared();
    const auto width = static_cast<std::size_t>(model.dimensions.width);
    const auto frames = static_cast<std::size_t>(model.dimensions.audioFrames);
    std::vector<float> audio(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) {
        audio[i] = 0.3f * static_cast<float>(
                              std::sin(0.05 * static_cast<double>(i) + 1e-6 * static_cast<double>(i * i % 9973)));
    }
    const auto mel = runMel(*model.mel, audio);
    writeFloats(scratch_ / "mel.f32", asFloats(*mel));
    ASSERT_TRUE(runReference(*python_, {"encoder", model.checkpoint.string(), (scratch_ / "mel.f32").string(),
                                        (scratch_ / "encoded.f32").string()}));
    const auto encoded = runEncoder(*model.encoder, mel);
    const auto channelMajor = asFloats(*encoded);
    std::vector<float> timeMajor(channelMajor.size());
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t t = 0; t < frames; ++t) timeMajor[t * width + c] = channelMajor[c * frames + t];
    }
    EXPECT_LE(worstError(timeMajor, readFloats(scratch_ / "encoded.f32"), 1e-2, 5e-3), 1.0);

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
        EXPECT_LE(worstError(step.logits, expectedLogits, 1e-2, 5e-3), 1.0);
        const std::vector<float> expectedAlignment(alignment.begin() + static_cast<std::ptrdiff_t>(n * frames),
                                                   alignment.begin() + static_cast<std::ptrdiff_t>((n + 1) * frames));
        EXPECT_LE(worstError(step.alignment, expectedAlignment, 1e-5, 5e-3), 1.0);
    }
}

} // namespace
} // namespace platform::testing
