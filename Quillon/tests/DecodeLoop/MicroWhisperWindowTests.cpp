// Whole windows through the decode loop on a generated micro Whisper model (width 64, two layers
// each side, the real vocabulary): no error, the same tokens on every run at temperature 0, the
// segments and word timings of the window, and greedy choices that agree with the independent
// float64 reference of the model.
#include "Quillon/tests/Decoding/DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Quillon/Core/AudioEncoder.hpp"
#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/Text/SegmentSeeker.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "TestSupport/EveryVectorLevel.hpp"
#include "TestSupport/SourceFolder.hpp"

namespace quillon::testing {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using Tokens = std::vector<std::int64_t>;

// The static is built on the first call and kept for the rest of the process, so the engines of
// both tests and the reference run read the same generated model. The comparison needs this: the
// reference gets `checkpoint` from the very object whose models the engine loaded.
const MicroWhisperModel& microWhisper()
{
    static const MicroWhisperModel model("decode-loop-micro-whisper", 23);
    return model;
}

std::shared_ptr<MLMultiArray> audioWindow()
{
    // 480000 samples at 16000 per second are 30 seconds, one full window, so nothing has to be
    // padded.
    auto audio =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{480000}, platform::MLMultiArrayDataType::float32);
    auto samples = audio->values<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double time = static_cast<double>(i) / 16000.0;
        // A 220 Hz tone under a 0.5 Hz envelope: it fades to zero at each whole second and peaks
        // halfway between, never above 0.3. The input therefore changes over the window and is the
        // same on every run.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * time) * std::sin(2 * M_PI * 0.5 * time));
    }
    return audio;
}

// Loads the three models and encodes the audio once; `decode` can then run repeatedly on the same
// `encoded` array, so a difference between two results can only come from the decoding side. The
// tokenizer has to be set before `decode`, which dereferences it for the special tokens.
struct Engine {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    TextDecoder decoder;
    std::shared_ptr<MLMultiArray> encoded;

    Engine()
    {
        const auto& micro = microWhisper();
        extractor.loadModel(micro.model("MelSpectrogram"), platform::MLComputeUnits::cpuOnly, false);
        encoder.loadModel(micro.model("AudioEncoder"), platform::MLComputeUnits::cpuOnly, false);
        decoder.loadModel(micro.model("TextDecoder"), platform::MLComputeUnits::cpuOnly, false);
        decoder.tokenizer = whisperTokenizer();
        decoder.isModelMultilingual = true;
        encoded = encoder.encodeFeatures(extractor.logMelSpectrogram(audioWindow(), {}), {});
    }

    DecodingResult decode(const DecodingOptions& options)
    {
        const auto& special = decoder.tokenizer->specialTokens();
        // Inputs and sampler are new for each call. Reusing the inputs would start the second
        // decode with the caches and masks the first one left behind.
        const auto inputs =
            decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({special.startOfTranscriptToken}), options, {});
        GreedyTokenSampler sampler(Float16(options.temperature), special.endToken, options);
        return decoder.decodeText(encoded, *inputs, sampler, options, {}, {});
    }
};

// Random weights are unsure of every token, the first one kept included; the first-token rule
// would end each window before its first word.
DecodingOptions englishOptions()
{
    DecodingOptions options;
    options.language = "en";
    options.firstTokenLogProbThreshold.reset();
    return options;
}

TEST(MicroWhisperWindow, DecodesDeterministicallyIntoSegmentsWithWordTimings)
{
    Engine engine;
    const auto options = englishOptions();
    const auto first = engine.decode(options);
    const auto second = engine.decode(options);
    // Exact equality is meant, for the log probabilities too: a repeated run has to do the same
    // arithmetic, not merely come close.
    EXPECT_EQ(first.tokens, second.tokens);
    EXPECT_EQ(first.tokenLogProbs, second.tokenLogProbs);
    EXPECT_EQ(first.text, second.text);

    const auto& special = whisperTokenizer()->specialTokens();
    // Four prompt tokens (start, language, task, first timestamp) and the end token make five, the
    // shortest finished result.
    ASSERT_GE(first.tokens.size(), 5u);
    EXPECT_EQ(first.tokens.front(), special.startOfTranscriptToken);
    EXPECT_EQ(first.tokens.back(), special.endToken);
    EXPECT_LE(first.tokens.size(), 224u);
    EXPECT_TRUE(std::isfinite(first.avgLogProb));
    ASSERT_TRUE(first.cache && first.cache->alignmentWeights);

    SegmentSeeker seeker;
    const auto [seek, segments] =
        seeker.findSeekPointAndSegments(first, options, 0, 0, Constants::defaultWindowSamples, 16000,
                                        special.timeTokenBegin, special.specialTokenBegin, *whisperTokenizer());
    EXPECT_GT(seek, 0);
    ASSERT_TRUE(segments);
    ASSERT_FALSE(segments->empty());
    TranscriptionTimings timings;
    const auto timed =
        seeker.addWordTimestamps(*segments, first.cache->alignmentWeights, *whisperTokenizer(), 0,
                                 Constants::defaultWindowSamples, std::string(Constants::defaultPrependPunctuations),
                                 std::string(Constants::defaultAppendPunctuations), 0.0f, options, timings);
    ASSERT_TRUE(timed);
    ASSERT_EQ(timed->size(), segments->size());
    for (const auto& segment : *timed) {
        ASSERT_TRUE(segment.words);
        for (const auto& word : *segment.words) {
            EXPECT_LE(word.start, word.end);
            EXPECT_GE(word.start, 0.0f);
            // The window's 480000 samples last 30 seconds, and it starts at 0, so word times must
            // lie in 0 to 30.
            EXPECT_LE(word.end, 30.0f);
        }
    }
}

// Tries the system interpreter before the one on the search path. The exit status is 0 only if
// numpy could be imported, so a missing interpreter and a missing package both move on to the next
// candidate; with neither usable, the caller skips its test.
std::optional<std::string> numpyPython()
{
    for (const std::string candidate : {"/usr/bin/python3", "python3"}) {
        if (std::system((candidate + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0) return candidate;
    }
    return std::nullopt;
}

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values)
{
    // The file is bare floats with no header, so both sides must agree on the layout beforehand.
    // The temporary stream closes at the end of the statement, which puts the data on disk before
    // the reference is started.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::vector<float> readFloats(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // With no header, the element count comes from the file size. A missing file makes `file_size`
    // throw.
    std::vector<float> values(std::filesystem::file_size(path) / sizeof(float));
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

// At every level: each level's kernels make their own choices.
class MicroWhisperWindowAtEveryLevel : public platform::testing::EveryVectorLevel {};

TEST_P(MicroWhisperWindowAtEveryLevel, GreedyTokensAgreeWithTheFloat64Reference)
{
    const auto python = numpyPython();
    if (!python) GTEST_SKIP() << "python3 with numpy is missing (scripts/setup installs python3-numpy)";
    Engine engine;
    auto options = englishOptions();
    options.withoutTimestamps = true; // no filters: every step is the plain largest logit
    options.sampleLength = 40;
    const auto result = engine.decode(options);
    const Tokens& tokens = result.tokens;
    // Six tokens are the least that leaves something to compare: four of prompt, one sampled, one
    // end token. Then `fed` is 5 and the loop below checks exactly position 3.
    ASSERT_GT(tokens.size(), 5u);

    // The reference reads the encoder output time-major [frames, width].
    const auto& shape = engine.encoded->shape();
    const auto width = static_cast<std::size_t>(shape[1]);
    const auto frames = static_cast<std::size_t>(shape[3]);
    std::vector<float> timeMajor(width * frames);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t t = 0; t < frames; ++t) {
            // The encoder output is [1, width, 1, frames], channel after channel, so element c *
            // frames + t is channel c at frame t. Channel 1 at frame 0, element `frames`, moves to
            // index 1 of the time-major copy.
            timeMajor[t * width + c] =
                static_cast<float>(engine.encoded->value(static_cast<std::int64_t>(c * frames + t)));
        }
    }
    const platform::TemporaryDirectory scratch("decode-loop-reference");
    writeFloats(scratch / "encoded.f32", timeMajor);
    // Every token but the end token that finalize appended.
    const std::size_t fed = tokens.size() - 1;
    std::string list;
    for (std::size_t i = 0; i < fed; ++i) list += (i ? "," : "") + std::to_string(tokens[i]);
    const std::string command =
        *python + " '" + (testsupport::sourceFolder() / "Platform/tests/CoreML/Whisper/reference.py").string() +
        "' decoder '" +
        microWhisper().checkpoint.string() + "' '" + (scratch / "encoded.f32").string() + "' " + list + " '" +
        (scratch / "logits.f32").string() + "' '" + (scratch / "alignment.f32").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto logits = readFloats(scratch / "logits.f32");
    constexpr std::size_t vocabulary = 51865;
    // One row of logits per token fed. This must hold before the loop, which forms iterators into
    // the rows without further checks.
    ASSERT_EQ(logits.size(), fed * vocabulary);

    // After the prompt, each token is the reference's largest logit, up to 16-bit rounding.
    const std::size_t promptLength = 4;
    // Row n predicts token n + 1, so the last prompt position, 3, gives the first sampled token.
    // With 10 tokens `fed` is 9, and rows 3 to 7 check tokens 4 to 8; the appended end token was
    // not a choice and stays out.
    for (std::size_t n = promptLength - 1; n + 1 < fed; ++n) {
        SCOPED_TRACE("position " + std::to_string(n));
        const auto row = logits.begin() + static_cast<std::ptrdiff_t>(n * vocabulary);
        const auto best = std::max_element(row, row + static_cast<std::ptrdiff_t>(vocabulary));
        const float chosen = *(row + static_cast<std::ptrdiff_t>(tokens[n + 1]));
        // Compares logit values rather than token ids, so a near tie that rounding decides
        // differently still passes. The margin grows with the size of the logit: for a best value
        // of 10 it is 0.02 + 0.1, and the chosen token needs at least 9.88.
        EXPECT_GE(chosen, *best - (0.02f + 0.01f * std::fabs(*best)))
            << "engine chose " << tokens[n + 1] << ", the reference " << (best - row);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MicroWhisperWindowAtEveryLevel,
                         ::testing::ValuesIn(MicroWhisperWindowAtEveryLevel::levels),
                         MicroWhisperWindowAtEveryLevel::name);

} // namespace
} // namespace quillon::testing
