// Whisper on the CPU at the real sizes of tiny, base and small (random weights), against the
// machine's own limits measured in the same run:
//   encoder_vs_sgemm  encoder FLOPs per second / OpenBLAS sgemm FLOPs per second (target ≥ 0.6)
//   step_vs_read      decoder step time / time to read, at the same thread count, the bytes a
//                     step must read: the decoder's float16 matrices as held in memory and the
//                     window's float16 cross-attention keys and values (target ≤ 1.3)
//   rss_MB            resident memory of the process with the model loaded and used
//   loaded_vs_folder  resident memory the loaded model adds / its folder on disk, and
//   in_use_vs_folder  the same with a window's working memory (target: at most 1.25)
//   load_s            loading the model folder's three models (converted, float16 weights)
//   release_to_text_s a 5 s utterance from key release to text: features, encoder, and a
//                     greedy decoding of 20 tokens
//   encoder precisions float32 and bfloat16 products, windows taken in turns: medians, the
//                     ratio between them (speedup), their rates and those against the
//                     processor's peak for each at the pool's thread count (one thread's loop of
//                     independent multiply-adds or bfloat16 dot products, times the threads),
//                     and whether greedy decoding from each gives the same tokens; how far
//                     bfloat16 moves the encoder's output (largest error over its root mean
//                     square) and the logits along float32's tokens, also over each step's
//                     largest |logit|, beside the smallest lead float32's choice had; on the
//                     default random models and on others (seeds, weights half and twice as large)
//   per level         the float32 encoder and the decoder step at each vector level this
//                     processor has (avx512, avx2, portable), taken in turns: medians, the AVX2
//                     encoder's speed over AVX-512's (target ≥ 0.45) and each level's step
//                     against one read of what it reads (AVX2 target ≤ 1.3)
// For the figures at 2 CPUs run the program under `taskset -c 0,1`: the worker pool sizes itself
// from the CPUs the process may use.
#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/VectorLevelCap.hpp"
#include "bench/ProcessorLimits.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using bench::bestOf;
using bench::bfloat16DotPeak;
using bench::multiplyAddPeak;
using bench::processCpuSeconds;
using Clock = std::chrono::steady_clock;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

constexpr int kSgemmSize = 2048;
constexpr std::size_t kBandwidthBytes = std::size_t{1} << 30;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double sgemmSeconds(std::vector<float>& a, std::vector<float>& b, std::vector<float>& c)
{
    const auto start = Clock::now();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kSgemmSize, kSgemmSize, kSgemmSize, 1.0f, a.data(),
                kSgemmSize, b.data(), kSgemmSize, 0.0f, c.data(), kSgemmSize);
    return seconds(Clock::now() - start);
}

// After a call on several threads, OpenBLAS's threads keep polling for more work (yielding the
// core in a loop) for about 2^28 cycles before they sleep. Let them settle so they do not
// compete with the model's own threads that run next.
void letOpenBlasThreadsSleep()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// The sgemm rate right now, with OpenBLAS's own threads: on a shared machine the fair
// comparison for a model run is the one measured next to it.
double sgemmFlopsPerSecondNow()
{
    const std::size_t n = static_cast<std::size_t>(kSgemmSize) * kSgemmSize;
    std::vector<float> a(n, 0.5f), b(n, 0.25f), c(n);
    openblas_set_num_threads(openblas_get_num_procs());
    const double best = std::min(sgemmSeconds(a, b, c), sgemmSeconds(a, b, c));
    openblas_set_num_threads(1);
    letOpenBlasThreadsSleep();
    return 2.0 * std::pow(kSgemmSize, 3) / best;
}

// Best of a few runs with OpenBLAS's own threads on every core: the machine's sustained sgemm
// rate. The models keep OpenBLAS single-threaded and split the work themselves.
double sgemmFlopsPerSecond()
{
    static const double rate = [] {
        WorkerPool::shared();
        openblas_set_num_threads(openblas_get_num_procs());
        const std::size_t n = static_cast<std::size_t>(kSgemmSize) * kSgemmSize;
        std::vector<float> a(n, 0.5f), b(n, 0.25f), c(n);
        double best = 1e9;
        for (int i = 0; i < 5; ++i) best = std::min(best, sgemmSeconds(a, b, c));
        openblas_set_num_threads(1);
        letOpenBlasThreadsSleep();
        return 2.0 * std::pow(kSgemmSize, 3) / best;
    }();
    return rate;
}

// Integer sums vectorise without reassociating floats, so the loop runs at memory speed.
std::uint64_t readAll(const std::vector<std::uint64_t>& buffer)
{
    std::atomic<std::uint64_t> total{0};
    WorkerPool::shared().parallelFor(buffer.size(), 1 << 20, [&](std::size_t begin, std::size_t end) {
        std::uint64_t sum = 0;
        for (std::size_t i = begin; i < end; ++i) sum += buffer[i];
        total += sum;
    });
    return total.load();
}

// Best of two full reads of a buffer far larger than the caches, on all cores, right now.
double bandwidthBytesPerSecondNow()
{
    const std::vector<std::uint64_t> buffer(kBandwidthBytes / sizeof(std::uint64_t), 1);
    double best = 1e9;
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(readAll(buffer));
        best = std::min(best, seconds(Clock::now() - start));
    }
    return static_cast<double>(kBandwidthBytes) / best;
}

// Best of a few full reads of a buffer far larger than the caches, on all cores.
double bandwidthBytesPerSecond()
{
    static const double rate = [] {
        std::vector<std::uint64_t> buffer(kBandwidthBytes / sizeof(std::uint64_t), 1);
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(readAll(buffer));
            best = std::min(best, seconds(Clock::now() - start));
        }
        return static_cast<double>(kBandwidthBytes) / best;
    }();
    return rate;
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / 1e6;
}

// What one decoder step has to read from memory: every float16 matrix of the decoder's layers
// and the token embedding (also the logits' weights), multiplied where the model file is mapped,
// and the float16 cross-attention keys and values of every layer for the window. Biases, norms,
// the few cached positions and the encoder output's identity check add under 2 %.
double decoderStepBytes(const WhisperDimensions& d)
{
    const double w = static_cast<double>(d.width);
    const double layerWeights = 6 * w * w + 2 * w * static_cast<double>(d.decoderFeedForward);
    const double weights = static_cast<double>(d.decoderLayers) * layerWeights + static_cast<double>(d.vocabulary) * w;
    const double crossKeysAndValues = static_cast<double>(d.decoderLayers) * 2 * static_cast<double>(d.audioFrames) * w;
    return (weights + crossKeysAndValues) * sizeof(Float16);
}

double encoderFlops(const WhisperDimensions& d)
{
    const double t = static_cast<double>(d.audioFrames);
    const double w = static_cast<double>(d.width);
    const double conv = 2.0 * 2 * t * w * static_cast<double>(d.melBins) * 3 + 2.0 * t * w * 3 * w;
    const double layer =
        4 * 2.0 * t * w * w + 2 * 2.0 * t * t * w + 2 * 2.0 * t * w * static_cast<double>(d.encoderFeedForward);
    return conv + static_cast<double>(d.encoderLayers) * layer;
}

// The random model of one size (WhisperCheckpointGenerator's seed and weight scale, 1 unless
// given), generated and converted on first use; the checkpoint is removed once converted, and
// the previous model is dropped so resident memory is this model's.
struct Variant {
    std::string size;
    std::uint64_t seed = 1;
    float weightScale = 1.0f;
    TemporaryDirectory directory{"whisper-bench"};
    WhisperDimensions dimensions;
    std::filesystem::path folder;
    std::shared_ptr<MLModel> mel, encoder, decoder;
    double loadSeconds = 0;
    double residentBeforeLoad = 0; // MB, the process without the model
    double residentLoaded = 0;     // MB, the three models loaded, before any window
};

Variant& variant(const std::string& size, std::uint64_t seed = 1, float weightScale = 1.0f)
{
    static std::unique_ptr<Variant> slot;
    if (slot && slot->size == size && slot->seed == seed && slot->weightScale == weightScale) return *slot;
    slot.reset();
    slot = std::make_unique<Variant>();
    slot->size = size;
    slot->seed = seed;
    slot->weightScale = weightScale;
    slot->dimensions = WhisperDimensions::ofSize(size).value();
    const auto checkpoint = slot->directory / "checkpoint";
    WhisperCheckpointGenerator{.dimensions = slot->dimensions,
                               .alignmentHeads = {{slot->dimensions.decoderLayers - 1, 0}},
                               .seed = seed,
                               .weightScale = weightScale}
        .write(checkpoint);
    {
        std::ofstream(checkpoint / "tokenizer.json") << "{}";
        std::ofstream(checkpoint / "tokenizer_config.json") << "{}";
    }
    const auto folder =
        WhisperConverter{.checkpoint = checkpoint, .tokenizerFolder = std::nullopt}.convert(slot->directory.path());
    slot->folder = folder;
    std::filesystem::remove_all(checkpoint);
    static const bool registered = registerWhisperModelKinds();
    (void)registered;
    // The conversion's freed buffers go back to the system first, so they do not count.
    malloc_trim(0);
    slot->residentBeforeLoad = residentMegabytes();
    const auto loadStart = Clock::now();
    slot->mel = MLModel::load(folder / "MelSpectrogram.mlmodelc");
    slot->encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
    slot->decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
    slot->loadSeconds = seconds(Clock::now() - loadStart);
    slot->residentLoaded = residentMegabytes();
    return *slot;
}

std::shared_ptr<MLMultiArray> predict(const MLModel& model, const Arrays& inputs, const std::string& output)
{
    return model.prediction(MLDictionaryFeatureProvider(inputs))->featureValue(output)->multiArrayValue();
}

std::shared_ptr<MLMultiArray> speechLikeAudio()
{
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{480000}, MLMultiArrayDataType::float32);
    auto samples = audio->values<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)) *
                                               std::sin(0.0003 * static_cast<double>(i)));
    }
    return audio;
}

void BM_SgemmThroughput(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(kSgemmSize) * kSgemmSize;
    std::vector<float> a(n, 0.5f), b(n, 0.25f), c(n);
    const double best = sgemmFlopsPerSecond();
    openblas_set_num_threads(openblas_get_num_procs());
    for (auto _ : state) sgemmSeconds(a, b, c);
    openblas_set_num_threads(1);
    letOpenBlasThreadsSleep();
    state.counters["GFLOPS"] = benchmark::Counter(
        2.0 * std::pow(kSgemmSize, 3) / 1e9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["best_GFLOPS"] = best / 1e9;
}

void BM_MemoryReadBandwidth(benchmark::State& state)
{
    std::vector<std::uint64_t> buffer(kBandwidthBytes / sizeof(std::uint64_t), 1);
    for (auto _ : state) benchmark::DoNotOptimize(readAll(buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(kBandwidthBytes) * state.iterations());
    state.counters["best_GBps"] = bandwidthBytesPerSecond() / 1e9;
}

void BM_MelAndEncoderWindow(benchmark::State& state, const std::string& size)
{
    Variant& v = variant(size);
    const auto audio = speechLikeAudio();
    // The first window also maps the encoder's scratch memory and OpenBLAS's buffers, once per
    // process; the figure is for the windows after it.
    predict(*v.encoder, {{"melspectrogram_features", predict(*v.mel, {{"audio", audio}}, "melspectrogram_features")}},
            "encoder_output_embeds");
    double encoderSeconds = 0;
    double encoderCpuSeconds = 0;
    double ratios = 0;
    for (auto _ : state) {
        const auto mel = predict(*v.mel, {{"audio", audio}}, "melspectrogram_features");
        const auto start = Clock::now();
        const double cpuStart = processCpuSeconds();
        benchmark::DoNotOptimize(predict(*v.encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds"));
        encoderCpuSeconds += processCpuSeconds() - cpuStart;
        const double encoder = seconds(Clock::now() - start);
        encoderSeconds += encoder;
        state.PauseTiming();
        ratios += (encoderFlops(v.dimensions) / encoder) / sgemmFlopsPerSecondNow();
        state.ResumeTiming();
    }
    const double perWindow = encoderSeconds / static_cast<double>(state.iterations());
    state.counters["encoder_s"] = perWindow;
    state.counters["encoder_GFLOPS"] = encoderFlops(v.dimensions) / perWindow / 1e9;
    // Per CPU-second: one core's rate when run pinned to one CPU.
    state.counters["encoder_cpu_GFLOPS"] =
        encoderFlops(v.dimensions) * static_cast<double>(state.iterations()) / encoderCpuSeconds / 1e9;
    state.counters["encoder_vs_sgemm"] = ratios / static_cast<double>(state.iterations());
    state.counters["rss_MB"] = residentMegabytes();
    state.counters["load_s"] = v.loadSeconds;
}

// The decoder's inputs for a step halfway through a typical window (48 tokens already cached)
// over the encoder output of `v`'s speech-like window.
Arrays midWindowStepInputs(const Variant& v)
{
    const auto mel = predict(*v.mel, {{"audio", speechLikeAudio()}}, "melspectrogram_features");
    const auto encoded = predict(*v.encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds");
    const auto& inputs = v.decoder->modelDescription().inputDescriptionsByName;
    Arrays arrays;
    for (const auto& [name, feature] : inputs) {
        arrays[name] =
            std::make_shared<MLMultiArray>(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
    }
    arrays["encoder_output_embeds"] = encoded;
    constexpr std::int64_t position = 48;
    arrays["input_ids"]->setValue(0, 440);
    arrays["cache_length"]->setValue(0, position);
    arrays["kv_cache_update_mask"]->setValue(position, 1);
    auto keys = arrays["key_cache"]->values<Float16>();
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = Float16(static_cast<float>(i % 13) * 0.1f - 0.6f);
    auto values = arrays["value_cache"]->values<Float16>();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = Float16(static_cast<float>(i % 7) * 0.1f - 0.3f);
    const std::int64_t cacheSize = arrays["decoder_key_padding_mask"]->count();
    for (std::int64_t s = position + 1; s < cacheSize; ++s) arrays["decoder_key_padding_mask"]->setValue(s, -10000.0);
    return arrays;
}

void BM_DecoderStep(benchmark::State& state, const std::string& size)
{
    Variant& v = variant(size);
    const MLDictionaryFeatureProvider provider(midWindowStepInputs(v));
    benchmark::DoNotOptimize(v.decoder->prediction(provider)); // computes the cross-attention once
    const double bandwidthBefore = bandwidthBytesPerSecondNow();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(v.decoder->prediction(provider));
        total += seconds(Clock::now() - start);
    }
    const double bandwidth = (bandwidthBefore + bandwidthBytesPerSecondNow()) / 2;
    const double perStep = total / static_cast<double>(state.iterations());
    const double readSeconds = decoderStepBytes(v.dimensions) / bandwidth;
    state.counters["step_ms"] = perStep * 1e3;
    state.counters["read_MB"] = decoderStepBytes(v.dimensions) / 1e6;
    state.counters["read_ms"] = readSeconds * 1e3;
    state.counters["step_vs_read"] = perStep / readSeconds;
    state.counters["rss_MB"] = residentMegabytes();
}

// The decoder's inputs for a window: empty caches, every position closed.
Arrays decoderInputs(const MLModel& decoder, const std::shared_ptr<MLMultiArray>& encoded)
{
    Arrays arrays;
    for (const auto& [name, feature] : decoder.modelDescription().inputDescriptionsByName) {
        arrays[name] =
            std::make_shared<MLMultiArray>(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
    }
    arrays["encoder_output_embeds"] = encoded;
    for (auto& value : arrays["decoder_key_padding_mask"]->values<Float16>()) value = Float16(-10000.0f);
    return arrays;
}

// One step at `position`: the token in, the logits out, the step's keys and values written
// into the caches.
std::vector<float> stepLogits(const MLModel& decoder, Arrays& arrays, std::int32_t token, std::int64_t position)
{
    const std::int64_t cacheSize = arrays["decoder_key_padding_mask"]->count();
    arrays["input_ids"]->setValue(0, token);
    arrays["cache_length"]->setValue(0, position);
    for (std::int64_t s = 0; s < cacheSize; ++s) arrays["kv_cache_update_mask"]->setValue(s, s == position ? 1 : 0);
    arrays["decoder_key_padding_mask"]->setValue(position, 0.0);
    const auto outputs = decoder.prediction(MLDictionaryFeatureProvider(arrays));
    const auto halves = outputs->featureValue("logits")->multiArrayValue()->values<Float16>();
    for (const char* name : {"key", "value"}) {
        const auto update =
            outputs->featureValue(std::string(name) + "_cache_updates")->multiArrayValue()->values<Float16>();
        auto cache = arrays[std::string(name) + "_cache"]->values<Float16>();
        for (std::size_t c = 0; c < update.size(); ++c)
            cache[c * static_cast<std::size_t>(cacheSize) + position] = update[c];
    }
    std::vector<float> logits(halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) logits[i] = halves[i].toFloat();
    return logits;
}

// One greedy step: the argmax of stepLogits.
std::int32_t decodeStep(const MLModel& decoder, Arrays& arrays, std::int32_t token, std::int64_t position)
{
    const auto logits = stepLogits(decoder, arrays, token, position);
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

double folderMegabytes(const std::filesystem::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return static_cast<double>(bytes) / 1e6;
}

// The model's resident memory against its folder on disk (target: at most 1.25 times): what
// loading the three models added to the process, and that plus one window's working memory
// (features, encoder scratch, the window's cross-attention keys and values, a decoder step).
// The precision is the default unless TARNWELL_WHISPER_WEIGHTS says otherwise.
void BM_ResidentMemory(benchmark::State& state, const std::string& size)
{
    Variant& v = variant(size);
    const auto mel = predict(*v.mel, {{"audio", speechLikeAudio()}}, "melspectrogram_features");
    const auto encoded = predict(*v.encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds");
    auto arrays = decoderInputs(*v.decoder, encoded);
    for (auto _ : state) benchmark::DoNotOptimize(decodeStep(*v.decoder, arrays, 50258, 0));
    const double folder = folderMegabytes(v.folder);
    const double loaded = v.residentLoaded - v.residentBeforeLoad;
    const double inUse = residentMegabytes() - v.residentBeforeLoad;
    state.counters["bf16"] = whisper::encoderWeightPrecision(Env::process()) == whisper::WeightPrecision::bfloat16;
    state.counters["folder_MB"] = folder;
    state.counters["loaded_MB"] = loaded;
    state.counters["loaded_vs_folder"] = loaded / folder;
    state.counters["in_use_MB"] = inUse;
    state.counters["in_use_vs_folder"] = inUse / folder;
    state.counters["rss_MB"] = residentMegabytes();
}

void BM_KeyReleaseToText(benchmark::State& state, const std::string& size)
{
    constexpr std::size_t kUtteranceSamples = 5 * 16000;
    constexpr std::int64_t kTokens = 20;
    Variant& v = variant(size);
    const std::shared_ptr<const MLMultiArray> window = speechLikeAudio();
    double total = 0;
    int round = 0;
    for (auto _ : state) {
        // Five seconds of speech, the rest of the window silent; each round's differs, so the
        // cross-attention is computed anew as for a new utterance.
        auto audio = std::make_shared<MLMultiArray>(window->shape(), MLMultiArrayDataType::float32);
        const auto speech = window->values<float>();
        auto samples = audio->values<float>();
        const float gain = 1.0f + 0.01f * static_cast<float>(++round % 17);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < kUtteranceSamples ? speech[i] * gain : 0.0f;
        const auto start = Clock::now();
        const auto mel = predict(*v.mel, {{"audio", audio}}, "melspectrogram_features");
        auto arrays =
            decoderInputs(*v.decoder, predict(*v.encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds"));
        std::int32_t token = 50258;
        for (std::int64_t position = 0; position < kTokens; ++position) {
            token = decodeStep(*v.decoder, arrays, token, position);
        }
        total += seconds(Clock::now() - start);
        benchmark::DoNotOptimize(token);
    }
    state.counters["release_to_text_s"] = total / static_cast<double>(state.iterations());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// How far bfloat16 moves what float32 decodes: the largest change of any logit along float32's
// greedy tokens (both fed the same tokens), the largest of each step's largest change over that
// step's largest |logit| (the change grows with the logits), and the smallest lead float32's
// choice had over the runner-up on the way; a lead below the change may decode differently.
struct LogitDrift {
    double largestChange = 0;
    double largestRelativeChange = 0;
    double largestLogit = 0;
    double smallestLead = std::numeric_limits<double>::infinity();
};

LogitDrift logitDrift(const MLModel& decoder, const std::shared_ptr<MLMultiArray>& float32Encoded,
                      const std::shared_ptr<MLMultiArray>& bfloat16Encoded, const std::vector<std::int32_t>& tokens)
{
    auto float32Arrays = decoderInputs(decoder, float32Encoded);
    auto bfloat16Arrays = decoderInputs(decoder, bfloat16Encoded);
    LogitDrift drift;
    for (std::size_t position = 0; position + 1 < tokens.size(); ++position) {
        const auto at = static_cast<std::int64_t>(position);
        auto reference = stepLogits(decoder, float32Arrays, tokens[position], at);
        const auto moved = stepLogits(decoder, bfloat16Arrays, tokens[position], at);
        double change = 0;
        double largestLogit = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            change = std::max(change, std::fabs(double{moved[i]} - reference[i]));
            largestLogit = std::max(largestLogit, std::fabs(double{reference[i]}));
        }
        drift.largestChange = std::max(drift.largestChange, change);
        drift.largestRelativeChange = std::max(drift.largestRelativeChange, change / largestLogit);
        drift.largestLogit = std::max(drift.largestLogit, largestLogit);
        std::partial_sort(reference.begin(), reference.begin() + 2, reference.end(), std::greater<>());
        drift.smallestLead = std::min(drift.smallestLead, double{reference[0]} - reference[1]);
    }
    return drift;
}

std::vector<std::int32_t> greedyTokens(const MLModel& decoder, const std::shared_ptr<MLMultiArray>& encoded)
{
    auto arrays = decoderInputs(decoder, encoded);
    std::vector<std::int32_t> tokens{50258};
    for (std::int64_t position = 0; position < 20; ++position) {
        tokens.push_back(decodeStep(decoder, arrays, tokens.back(), position));
    }
    return tokens;
}

// The largest |actual − expected| over the root mean square of `expected`.
double largestErrorOverRms(const MLMultiArray& actual, const MLMultiArray& expected)
{
    double largest = 0;
    double squares = 0;
    for (std::int64_t i = 0; i < expected.count(); ++i) {
        largest = std::max(largest, std::fabs(actual.value(i) - expected.value(i)));
        squares += expected.value(i) * expected.value(i);
    }
    return largest / std::sqrt(squares / static_cast<double>(expected.count()));
}

// `v`'s encoder loaded anew with its products' weights in `precision` ("float32" or "bfloat16").
std::shared_ptr<MLModel> encoderIn(const Variant& v, const char* precision)
{
    const Env::Override chosen{{whisper::kWeightPrecisionVariable, precision}};
    return MLModel::load(v.folder / "AudioEncoder.mlmodelc");
}

void BM_EncoderPrecisions(benchmark::State& state, const std::string& size, std::uint64_t seed, float weightScale)
{
    if (!whisper::canRunBFloat16()) return state.SkipWithError("this processor has no bfloat16 dot products");
    Variant& v = variant(size, seed, weightScale);
    const std::shared_ptr<MLModel> encoders[] = {encoderIn(v, "float32"), encoderIn(v, "bfloat16")};
    const auto mel = predict(*v.mel, {{"audio", speechLikeAudio()}}, "melspectrogram_features");
    const auto encode = [&](const MLModel& encoder) {
        return predict(encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds");
    };
    std::vector<std::int32_t> tokens[2];
    for (int p = 0; p < 2; ++p) tokens[p] = greedyTokens(*v.decoder, encode(*encoders[p]));
    const auto float32Output = encode(*encoders[0]);
    const auto bfloat16Output = encode(*encoders[1]);
    const LogitDrift drift = logitDrift(*v.decoder, float32Output, bfloat16Output, tokens[0]);
    std::vector<double> windows[2];
    std::vector<double> cpuSeconds[2];
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            const auto start = Clock::now();
            const double cpuStart = processCpuSeconds();
            benchmark::DoNotOptimize(encode(*encoders[p]));
            cpuSeconds[p].push_back(processCpuSeconds() - cpuStart);
            windows[p].push_back(seconds(Clock::now() - start));
        }
    }
    const double threads = static_cast<double>(WorkerPool::shared().threadCount());
    const double flops = encoderFlops(v.dimensions);
    const double float32 = median(windows[0]);
    const double bfloat16 = median(windows[1]);
    state.counters["threads"] = threads;
    state.counters["f32_s"] = float32;
    state.counters["bf16_s"] = bfloat16;
    state.counters["speedup"] = float32 / bfloat16;
    state.counters["f32_GFLOPS"] = flops / float32 / 1e9;
    state.counters["bf16_GFLOPS"] = flops / bfloat16 / 1e9;
    const double fmaPeak = threads * bestOf(multiplyAddPeak);
    const double bfloat16Peak = threads * bestOf(bfloat16DotPeak);
    state.counters["fma_peak_GFLOPS"] = fmaPeak / 1e9;
    state.counters["bf16_peak_GFLOPS"] = bfloat16Peak / 1e9;
    state.counters["f32_vs_peak"] = flops / float32 / fmaPeak;
    state.counters["bf16_vs_peak"] = flops / bfloat16 / bfloat16Peak;
    // Per CPU-second: one core's rate when pinned to one CPU, whatever share others leave it.
    state.counters["f32_cpu_GFLOPS"] = flops / median(cpuSeconds[0]) / 1e9;
    state.counters["bf16_cpu_GFLOPS"] = flops / median(cpuSeconds[1]) / 1e9;
    state.counters["same_tokens"] = tokens[0] == tokens[1] ? 1 : 0;
    state.counters["bf16_output_error"] = largestErrorOverRms(*bfloat16Output, *float32Output);
    state.counters["bf16_logit_change"] = drift.largestChange;
    state.counters["bf16_logit_change_vs_largest"] = drift.largestRelativeChange;
    state.counters["f32_largest_logit"] = drift.largestLogit;
    state.counters["f32_smallest_lead"] = drift.smallestLead;
    double loadAverage[1] = {0};
    if (getloadavg(loadAverage, 1) == 1) state.counters["load_1min"] = loadAverage[0];
}

// The levels below bfloat16 this processor has, highest first: each one's float32 paths.
std::vector<VectorLevel> float32LevelsHere()
{
    std::vector<VectorLevel> levels;
    for (const VectorLevel level : {VectorLevel::avx512, VectorLevel::avx2, VectorLevel::portable}) {
        if (level <= vectorLevel()) levels.push_back(level);
    }
    return levels;
}

std::string counterName(VectorLevel level, const char* figure)
{
    return std::string(nameOf(level)) + "_" + figure;
}

constexpr int kStepsPerTurn = 8;

// The float32 encoder and the decoder step at each level, levels taken in turns within every
// iteration so that other processes' load falls on all of them alike: medians per level, the
// AVX2 encoder's speed against AVX-512's, and each step against one read of what it must read.
void BM_EncoderAndStepPerLevel(benchmark::State& state, const std::string& size)
{
    Variant& v = variant(size);
    const auto encoder = encoderIn(v, "float32");
    const auto mel = predict(*v.mel, {{"audio", speechLikeAudio()}}, "melspectrogram_features");
    const MLDictionaryFeatureProvider step(midWindowStepInputs(v));
    const auto levels = float32LevelsHere();
    std::map<VectorLevel, std::vector<double>> encoderSeconds, stepSeconds;
    const auto turn = [&](VectorLevel level) {
        const VectorLevelCap cap(level);
        auto start = Clock::now();
        benchmark::DoNotOptimize(predict(*encoder, {{"melspectrogram_features", mel}}, "encoder_output_embeds"));
        encoderSeconds[level].push_back(seconds(Clock::now() - start));
        for (int i = 0; i < kStepsPerTurn; ++i) {
            start = Clock::now();
            benchmark::DoNotOptimize(v.decoder->prediction(step));
            stepSeconds[level].push_back(seconds(Clock::now() - start));
        }
    };
    // The first turn maps scratch memory and computes the cross-attention once.
    for (const VectorLevel level : levels) turn(level);
    encoderSeconds.clear();
    stepSeconds.clear();
    const double bandwidthBefore = bandwidthBytesPerSecondNow();
    for (auto _ : state) {
        for (const VectorLevel level : levels) turn(level);
    }
    const double readSeconds = decoderStepBytes(v.dimensions) / ((bandwidthBefore + bandwidthBytesPerSecondNow()) / 2);
    state.counters["threads"] = static_cast<double>(WorkerPool::shared().threadCount());
    state.counters["read_ms"] = readSeconds * 1e3;
    for (const VectorLevel level : levels) {
        state.counters[counterName(level, "encoder_s")] = median(encoderSeconds[level]);
        state.counters[counterName(level, "step_ms")] = median(stepSeconds[level]) * 1e3;
        state.counters[counterName(level, "step_vs_read")] = median(stepSeconds[level]) / readSeconds;
    }
    if (encoderSeconds.contains(VectorLevel::avx512) && encoderSeconds.contains(VectorLevel::avx2)) {
        state.counters["avx2_vs_avx512_encoder_speed"] =
            median(encoderSeconds[VectorLevel::avx512]) / median(encoderSeconds[VectorLevel::avx2]);
    }
    double loadAverage[1] = {0};
    if (getloadavg(loadAverage, 1) == 1) state.counters["load_1min"] = loadAverage[0];
}

BENCHMARK(BM_SgemmThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryReadBandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();
// Several windows even for small, whose single window would otherwise be the whole sample.
BENCHMARK_CAPTURE(BM_MelAndEncoderWindow, tiny, std::string("tiny"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecoderStep, tiny, std::string("tiny"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MelAndEncoderWindow, base, std::string("base"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecoderStep, base, std::string("base"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MelAndEncoderWindow, small, std::string("small"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecoderStep, small, std::string("small"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ResidentMemory, tiny, std::string("tiny"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResidentMemory, base, std::string("base"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResidentMemory, small, std::string("small"))->Iterations(1);
BENCHMARK_CAPTURE(BM_KeyReleaseToText, small, std::string("small"))->Unit(benchmark::kMillisecond)->UseRealTime();
// A pair of windows per iteration; enough of them for a median even for small.
BENCHMARK_CAPTURE(BM_EncoderPrecisions, tiny, std::string("tiny"), 1, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, base, std::string("base"), 1, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(11);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, small, std::string("small"), 1, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
// The precision figures on other random models: other seeds, and weights half and twice as large
// (logits in proportion), a few windows each.
BENCHMARK_CAPTURE(BM_EncoderPrecisions, tiny_seed2, std::string("tiny"), 2, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, tiny_seed3, std::string("tiny"), 3, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, tiny_half_weights, std::string("tiny"), 1, 0.5f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, tiny_double_weights, std::string("tiny"), 1, 2.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, base_seed2, std::string("base"), 2, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, base_half_weights, std::string("base"), 1, 0.5f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_EncoderPrecisions, base_double_weights, std::string("base"), 1, 2.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
// Levels in turns; the portable encoder is slow, so few iterations.
BENCHMARK_CAPTURE(BM_EncoderAndStepPerLevel, tiny, std::string("tiny"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);
BENCHMARK_CAPTURE(BM_EncoderAndStepPerLevel, base, std::string("base"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
BENCHMARK_CAPTURE(BM_EncoderAndStepPerLevel, small, std::string("small"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
