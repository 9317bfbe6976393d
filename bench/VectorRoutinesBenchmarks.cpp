// Per-token vector work of the decoder's sampler and filters at the real vocabulary size, and the
// half-float conversions at the feature boundary.
#include "Platform/Accelerate/Bnns.hpp"
#include "Platform/Accelerate/Vdsp.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times softmax, argmax and top-five selection over one vocabulary of scores, conversion between
// half and single precision in both directions, and creation of a cache array. Random inputs come
// from fixed seeds and are built before the timed loop, as are the buffers for softmax and
// conversion results. All but the cache benchmark report elements per second.
constexpr std::size_t kVocabulary = 51865;

std::vector<platform::Float16> randomLogits(std::size_t count)
{
    std::mt19937 generator(1);
    std::normal_distribution<float> logit(0.0f, 4.0f);
    std::vector<platform::Float16> logits;
    logits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) logits.emplace_back(logit(generator));
    return logits;
}

void softmaxOfHalfLogits(benchmark::State& state)
{
    const auto logits = randomLogits(kVocabulary);
    // Sized once and overwritten on every pass, so allocating the output stays out of the timing.
    std::vector<float> probabilities(kVocabulary);
    for (auto _ : state) {
        platform::BNNS::softmax(logits, probabilities);
        benchmark::DoNotOptimize(probabilities.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVocabulary));
}
BENCHMARK(softmaxOfHalfLogits);

void argmaxOfHalfLogits(benchmark::State& state)
{
    const auto logits = randomLogits(kVocabulary);
    for (auto _ : state) benchmark::DoNotOptimize(platform::BNNS::argmax(std::span<const platform::Float16>(logits)));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVocabulary));
}
BENCHMARK(argmaxOfHalfLogits);

void topFiveOfProbabilities(benchmark::State& state)
{
    const auto logits = randomLogits(kVocabulary);
    std::vector<float> probabilities(kVocabulary);
    // Runs once, untimed, so that topK sees a softmax distribution and not raw logits.
    platform::BNNS::softmax(logits, probabilities);
    for (auto _ : state) benchmark::DoNotOptimize(platform::BNNS::topK(probabilities, 5));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVocabulary));
}
BENCHMARK(topFiveOfProbabilities);

void halfToFloat(benchmark::State& state)
{
    // The registered argument 1 << 20 makes this 1,048,576 elements: 2 MiB of halves read and 4
    // MiB of floats written per pass.
    const auto halves = randomLogits(static_cast<std::size_t>(state.range(0)));
    std::vector<float> floats(halves.size());
    for (auto _ : state) {
        platform::vDSP::convert(halves, floats);
        benchmark::DoNotOptimize(floats.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(halfToFloat)->Arg(1 << 20);

void floatToHalf(benchmark::State& state)
{
    std::vector<float> floats(static_cast<std::size_t>(state.range(0)));
    std::mt19937 generator(2);
    std::normal_distribution<float> value(0.0f, 4.0f);
    // Drawn as floats directly, since values from randomLogits would already be rounded to half
    // precision.
    for (float& element : floats) element = value(generator);
    std::vector<platform::Float16> halves(floats.size());
    for (auto _ : state) {
        platform::vDSP::convert(floats, halves);
        benchmark::DoNotOptimize(halves.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(floatToHalf)->Arg(1 << 20);

// The decoder's key cache of a "small" model: 12 layers × 768 channels × 224 positions.
void createKeyCache(benchmark::State& state)
{
    for (auto _ : state) {
        // 9,216 × 224 is 2,064,384 half floats, about 4.1 MB; the array dies at the end of each
        // pass, so its destruction is timed too.
        platform::MLMultiArray cache({1, 12 * 768, 1, 224}, platform::MLMultiArrayDataType::float16);
        benchmark::DoNotOptimize(cache.dataPointer());
    }
}
BENCHMARK(createKeyCache);

} // namespace
