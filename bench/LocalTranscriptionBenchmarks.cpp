// The whole local transcription as the application calls it: WhisperEngine::transcribe of a 5 s
// utterance (mel spectrogram, encoder, language detection, the forced prompt, the decode loop with
// its logits filters, timestamp rules and sampling, temperature fallbacks, segments, the result),
// on tiny, base and small models with random weights made when the program starts.
//
// Random weights seldom predict the end of the text, so a decode would run to the end of the
// context. The models are made with kTextPositions text positions, which caps every decode of a
// window at kTextPositions - 1 positions (and keeps the cache at that length, not 224): the
// figures are per decoder step, not per utterance, and the step count varies with the sampled
// fallbacks.
//   steps         decoder predictions per transcription: the language guess, the prompt and each
//                 sampled token, over every fallback attempt
//   token_ms      time per decoded token: the transcription less its mel spectrogram and encoder,
//                 per step
//   step_ms       the decoder's own prediction per step (the raw step)
//   mel_ms, encoder_ms  per transcription
//   overhead_pct  the transcription's time over the time spent inside the three models, less one:
//                 what the pipeline adds to the raw decoder steps and the encoder (target < 10)
//   decode_overhead_pct  the same for the decode alone: token_ms over step_ms, less one
// The models' own time is taken inside their predictors: the program's model folders name timed
// kinds that wrap the real ones. For the figures at 2 CPUs run it under `taskset -c 0,1`.
#include "Platform/CoreML/MLModelKindRegistry.hpp"
#include "Platform/CoreML/Whisper/WhisperAudioEncoderPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperMelSpectrogramPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperTextDecoderPredictor.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTextPositions = 64;
constexpr std::size_t kUtteranceSamples = 5 * 16000;

enum Stage : std::size_t { mel, encoder, decoder, stageCount };

// Where each stage's model lives in a variant folder, and its kind.
struct StageModel {
    const char* folder;
    std::string_view kind;
};
constexpr std::array<StageModel, stageCount> kStageModels{{
    {"MelSpectrogram.mlmodelc", WhisperMelSpectrogramPredictor::kind},
    {"AudioEncoder.mlmodelc", WhisperAudioEncoderPredictor::kind},
    {"TextDecoder.mlmodelc", WhisperTextDecoderPredictor::kind},
}};

// Time spent inside one stage's predictions, and how many there were.
struct StageTime {
    std::atomic<std::int64_t> nanoseconds{0};
    std::atomic<std::int64_t> calls{0};

    double seconds() const { return static_cast<double>(nanoseconds.load()) * 1e-9; }
    void reset()
    {
        nanoseconds = 0;
        calls = 0;
    }
};

std::array<StageTime, stageCount>& stageTimes()
{
    static std::array<StageTime, stageCount> times;
    return times;
}

// The real predictor, with the wall time of each prediction added to its stage.
class TimedPredictor final : public MLPredictor {
public:
    TimedPredictor(std::shared_ptr<const MLPredictor> inner, StageTime& time) : inner_(std::move(inner)), time_(time) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                               const MLPredictionOptions& options) const override
    {
        const auto start = Clock::now();
        auto outputs = inner_->predict(inputs, options);
        time_.nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        time_.calls += 1;
        return outputs;
    }

private:
    std::shared_ptr<const MLPredictor> inner_;
    StageTime& time_;
};

std::string timedKind(std::string_view kind)
{
    return "timed-" + std::string(kind);
}

// Adds the timed kinds to the shared registry, once.
void registerTimedKinds()
{
    static const bool registered = [] {
        auto& registry = MLModelKindRegistry::shared();
        for (std::size_t stage = 0; stage < stageCount; ++stage) {
            const MLPredictorFactory real = registry.find(kStageModels[stage].kind);
            registry.add(timedKind(kStageModels[stage].kind),
                         [real, &time = stageTimes()[stage]](const MLModelFolder& folder,
                                                             const MLModelConfiguration& configuration) {
                             return std::make_shared<TimedPredictor>(real(folder, configuration), time);
                         });
        }
        return true;
    }();
    (void)registered;
}

// Points each model of the variant folder at its timed kind.
void useTimedKinds(const std::filesystem::path& variant)
{
    registerTimedKinds();
    for (const auto& model : kStageModels) {
        const auto file = variant / model.folder / "model.json";
        nlohmann::json document = nlohmann::json::parse(std::ifstream(file));
        document["kind"] = timedKind(model.kind);
        std::ofstream(file) << document;
    }
}

// A random model of one size with the fixture tokenizer, converted and loaded into an engine.
struct LoadedModel {
    TemporaryDirectory directory{"transcription-bench"};
    tarnwell::UsageTracker usage;
    tarnwell::WhisperEngine engine{usage};

    explicit LoadedModel(const std::string& size)
    {
        auto dimensions = WhisperDimensions::ofSize(size).value();
        dimensions.textPositions = kTextPositions;
        const auto checkpoint = directory / "checkpoint";
        WhisperCheckpointGenerator{.dimensions = dimensions, .alignmentHeads = {{dimensions.decoderLayers - 1, 0}}}
            .write(checkpoint);
        const auto variant =
            WhisperConverter{.checkpoint = checkpoint, .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
                .convert(directory / "models");
        std::filesystem::remove_all(checkpoint);
        useTimedKinds(variant);
        spawn(InlineExecutor::shared(), engine.loadModelFromPath(variant)).get();
    }
};

LoadedModel& loadedModel(const std::string& size)
{
    static std::unique_ptr<LoadedModel> slot;
    static std::string loadedSize;
    if (slot && loadedSize == size) return *slot;
    slot.reset();
    slot = std::make_unique<LoadedModel>(size);
    loadedSize = size;
    return *slot;
}

// Five seconds of a voice-like signal: a tone whose loudness swells and fades.
std::vector<float> utterance()
{
    std::vector<float> samples(kUtteranceSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto t = static_cast<double>(i);
        samples[i] = 0.3f * static_cast<float>(std::sin(0.07 * t) * std::sin(0.0003 * t));
    }
    return samples;
}

void BM_LocalTranscription(benchmark::State& state, const std::string& size)
{
    auto& model = loadedModel(size);
    const auto samples = utterance();
    const auto transcribe = [&] { return spawn(InlineExecutor::shared(), model.engine.transcribe(samples)).get(); };
    // The first transcription also maps the models' scratch memory, once per process.
    transcribe();
    auto& times = stageTimes();
    for (auto& time : times) time.reset();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(transcribe());
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double inModels = times[mel].seconds() + times[encoder].seconds() + times[decoder].seconds();
    const double decoding = total - times[mel].seconds() - times[encoder].seconds();
    const auto steps = static_cast<double>(times[decoder].calls.load());
    state.counters["steps"] = steps / iterations;
    state.counters["windows"] = static_cast<double>(times[encoder].calls.load()) / iterations;
    state.counters["token_ms"] = decoding / steps * 1e3;
    state.counters["step_ms"] = times[decoder].seconds() / steps * 1e3;
    state.counters["mel_ms"] = times[mel].seconds() / iterations * 1e3;
    state.counters["encoder_ms"] = times[encoder].seconds() / iterations * 1e3;
    state.counters["overhead_pct"] = (total / inModels - 1) * 100;
    state.counters["decode_overhead_pct"] = (decoding / times[decoder].seconds() - 1) * 100;
}

BENCHMARK_CAPTURE(BM_LocalTranscription, tiny, std::string("tiny"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_LocalTranscription, base, std::string("base"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_LocalTranscription, small, std::string("small"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace
