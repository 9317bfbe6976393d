// The engine's per-token work around a decoder prediction: the logits filters, sampling, and
// the key-value cache copy, at the vocabulary and cache sizes of real Whisper models.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/Text/LanguageLogitsFilter.hpp"
#include "Quillon/Core/Text/TimestampRulesFilter.hpp"
#include "Quillon/Core/TextDecoding.hpp"

namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::int64_t kVocabulary = 51865;
// Upper bound for the position counts given to cacheStep, since both caches are allocated with
// this many slots per channel.
constexpr std::int64_t kCacheLength = 224;

// Fills one decoder step's worth of half-precision scores from a fixed seed, so each benchmark
// here that calls it starts from identical values and runs stay comparable. A standard deviation
// of 3 keeps the draws far below the Float16 maximum of 65504.
std::shared_ptr<MLMultiArray> randomLogits()
{
    auto logits =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, kVocabulary}, MLMultiArrayDataType::float16);
    std::mt19937 generator(3);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    for (auto& value : logits->values<Float16>()) value = Float16(normal(generator));
    return logits;
}

void timestampRules(benchmark::State& state)
{
    const auto logits = randomLogits();
    quillon::TimestampRulesFilter filter({}, 4, std::nullopt, true);
    const std::vector<std::int64_t> tokens{50258, 50259, 50359, 50364, 440, 1012, 50414, 257};
    for (auto _ : state) benchmark::DoNotOptimize(filter.filterLogits(logits, tokens));
}
BENCHMARK(timestampRules);

void languageFilter(benchmark::State& state)
{
    const auto logits = randomLogits();
    std::set<std::int64_t> languages;
    // The end is exclusive: 50259 to 50357 gives 99 ids. The set is built ahead of the timed loop,
    // so its cost is not measured.
    for (std::int64_t token = 50259; token < 50358; ++token) languages.insert(token);
    quillon::LanguageLogitsFilter filter(languages, kVocabulary, 0);
    for (auto _ : state) benchmark::DoNotOptimize(filter.filterLogits(logits, {50258}));
}
BENCHMARK(languageFilter);

void sampling(benchmark::State& state)
{
    const auto logits = randomLogits();
    // Benchmark arguments are integers, so the range is given in tenths: 0 becomes 0.0 and 5
    // becomes 0.5.
    quillon::GreedyTokenSampler sampler(Float16(static_cast<float>(state.range(0)) / 10.0f), 50257,
                                        quillon::DecodingOptions{},
                                        [generator = std::mt19937_64(5)]() mutable { return generator(); });
    for (auto _ : state) benchmark::DoNotOptimize(sampler.update({}, *logits, {}));
}
BENCHMARK(sampling)->Arg(0)->Arg(5);

// One step's key and value vectors into caches of E channels: tiny (4 × 384) to large (32 × 1280).
void cacheStep(benchmark::State& state)
{
    const std::int64_t channels = state.range(0);
    const std::int64_t positions = state.range(1);
    MLMultiArray keys({1, channels, 1, kCacheLength}, MLMultiArrayDataType::float16);
    MLMultiArray values({1, channels, 1, kCacheLength}, MLMultiArrayDataType::float16);
    const MLMultiArray keySlice({1, channels, 1, positions}, MLMultiArrayDataType::float16);
    const MLMultiArray valueSlice({1, channels, 1, positions}, MLMultiArrayDataType::float16);
    for (auto _ : state) quillon::TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, 0);
    // The 4 is two bytes per Float16 times two arrays, keys and values: 40960 channels at 1
    // position count as 163840 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * channels * positions * 4);
}
// The channel counts are layers times width: 4 × 384 = 1536 and 32 × 1280 = 40960. The last case,
// 224 positions, equals the full cache length.
BENCHMARK(cacheStep)->Args({1536, 1})->Args({40960, 1})->Args({40960, 3})->Args({40960, 224});

} // namespace
