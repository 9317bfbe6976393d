// A real Whisper checkpoint through the whole path: placed where a download leaves it, converted
// by the adapter's load, then Debian's pocketsphinx test clips transcribed and the word error rate
// reported. Runs only when TARNWELL_WHISPER_CHECKPOINT names a folder in the public layout
// (config.json, model.safetensors, tokenizer.json, tokenizer_config.json); no checkpoint ships here.
#include "TarnwellInference/WhisperEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellInference/tests/AwaitWithPool.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using inferencetest::awaitWithPool;

const fs::path testData = "/usr/share/pocketsphinx/test/data";

// Lower-case words of letters, digits and apostrophes.
std::vector<std::string> words(const std::string& text)
{
    std::string cleaned;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        cleaned += std::isalnum(byte) || c == '\'' ? static_cast<char>(std::tolower(byte)) : ' ';
    }
    std::istringstream stream(cleaned);
    return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

// Substitutions, deletions and insertions that turn `reference` into `hypothesis`.
std::size_t wordEdits(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis)
{
    std::vector<std::size_t> row(hypothesis.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

struct Clip {
    fs::path wav;
    std::string reference;
};

// "<s> words </s> (id)" lines of a transcription file, each with the WAV named by its id.
std::vector<Clip> clips(const fs::path& transcription, const fs::path& folder)
{
    std::vector<Clip> found;
    std::ifstream file(transcription);
    for (std::string line; std::getline(file, line);) {
        const auto open = line.find("<s>");
        const auto close = line.find("</s>");
        const auto idOpen = line.find('(', close == std::string::npos ? 0 : close);
        const auto idClose = line.find(')', idOpen == std::string::npos ? 0 : idOpen);
        if (open == std::string::npos || close == std::string::npos || idOpen == std::string::npos ||
            idClose == std::string::npos) {
            continue;
        }
        found.push_back({folder / (line.substr(idOpen + 1, idClose - idOpen - 1) + ".wav"),
                         line.substr(open + 3, close - open - 3)});
    }
    return found;
}

// The bfloat16 encoder may cost at most half a point of word error rate against float32.
constexpr double kBFloat16Allowance = 0.005;

// Loads `model` with the encoder's products in `weights` ("float32" or "bfloat16"; on a
// processor without bfloat16 dot products both are float32), transcribes every clip, prints each
// result and returns the word error rate over all of them.
double wordErrorRate(const std::string& model, const fs::path& dataRoot, const char* weights)
{
    const platform::Env::Override precision{{platform::whisper::kWeightPrecisionVariable, weights}};
    platform::ManualExecutor pool;
    UsageTracker usage;
    WhisperEngine engine(usage, pool, "http://127.0.0.1:9");
    awaitWithPool(pool, engine.loadModel(model, [](std::optional<double>) {}));
    EXPECT_TRUE(engine.isLoaded());
    const auto folderBytes = WhisperEngine::cachedModelSizeBytes(model, dataRoot);
    EXPECT_TRUE(folderBytes);
    std::cout << "openai_whisper-" << model << " (" << weights << "): " << (folderBytes.value_or(0) >> 20)
              << " MB on disk\n";

    std::size_t edits = 0;
    std::size_t referenceWords = 0;
    for (const auto& [transcription, folder] :
         {std::pair{testData / "librivox/transcription", testData / "librivox"},
          std::pair{testData / "cards/cards.transcription", testData / "cards"}}) {
        for (const auto& clip : clips(transcription, folder)) {
            const auto samples = WhisperEngine::loadWAVSamples(clip.wav);
            EXPECT_TRUE(samples) << clip.wav;
            if (!samples) continue;
            const auto result = awaitWithPool(pool, engine.transcribe(*samples));
            const auto reference = words(clip.reference);
            const auto clipEdits = wordEdits(reference, words(result.rawText));
            std::cout << clip.wav.filename().string() << ": " << clipEdits << "/" << reference.size() << " \""
                      << result.rawText << "\"\n";
            edits += clipEdits;
            referenceWords += reference.size();
        }
    }
    EXPECT_GT(referenceWords, 0u);
    const double rate = static_cast<double>(edits) / static_cast<double>(std::max<std::size_t>(referenceWords, 1));
    std::cout << "word error rate (" << weights << "): " << rate << "\n";
    ::testing::Test::RecordProperty(std::string("word_error_rate_") + weights, std::to_string(rate));
    return rate;
}

TEST(WhisperEngineRealCheckpoint, ConvertsTheCheckpointAndTranscribesThePocketsphinxClipsInEitherPrecision)
{
    const auto checkpointVariable = platform::Env::process().get("TARNWELL_WHISPER_CHECKPOINT");
    if (!checkpointVariable)
        GTEST_SKIP() << "set TARNWELL_WHISPER_CHECKPOINT to a Whisper checkpoint folder to run this";
    const fs::path checkpoint = *checkpointVariable;
    if (!fs::exists(testData)) GTEST_SKIP() << "pocketsphinx-testdata is missing (scripts/setup installs it)";

    std::ifstream configFile(checkpoint / "config.json");
    const auto dimensions = platform::WhisperDimensions::fromHuggingFaceConfig(nlohmann::json::parse(configFile));
    const auto model = platform::WhisperConverter::variantName(dimensions.vocabulary, dimensions.width);

    // Where the download would have left the checkpoint; the hub is unreachable, so the adapter
    // converts what it finds there.
    const platform::TemporaryDirectory dataRoot("real-checkpoint");
    const platform::Env::Override environment{{"TARNWELL_DATA_ROOT", dataRoot.path().string()}};
    const auto fetched = WhisperModelFolder::downloadBase(dataRoot.path()) / "models/openai" / ("whisper-" + model);
    fs::create_directories(fetched);
    for (const auto& entry : fs::directory_iterator(checkpoint)) {
        fs::create_symlink(fs::absolute(entry.path()), fetched / entry.path().filename());
    }

    const auto bfloat16 = wordErrorRate(model, dataRoot.path(), "bfloat16");
    const auto float32 = wordErrorRate(model, dataRoot.path(), "float32");
    // Numbers come back as digits ("10 of clubs"), so even a good model keeps some errors here.
    EXPECT_LT(float32, 0.5);
    EXPECT_LE(bfloat16, float32 + kBFloat16Allowance);
}

} // namespace
} // namespace tarnwell
