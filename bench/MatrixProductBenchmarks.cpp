// The encoder's matrix products at the model sizes' shapes (1500 frames), our packed-weight
// kernels (float32 and bfloat16 weights, on the worker pool) against OpenBLAS's single-threaded
// sgemm on the same operands, next to the processor's own peak: a loop of independent
// multiply-adds (or bfloat16 dot products) that touches no memory, on one thread.
//   GFLOPS          per second of wall time, with every thread the pool has
//   GFLOPS_per_cpu  per CPU-second the whole process used: one core's rate, which time slices
//                   taken by other processes on a shared machine do not lower
// Run pinned (taskset -c N) for the figures at fewer CPUs: the pool sizes itself from them.
#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <immintrin.h>

#include <ctime>
#include <vector>

namespace {

using namespace platform::whisper;

constexpr std::size_t kFrames = 1500;

struct Operands {
    std::vector<float> x;      // [kFrames, depth]
    std::vector<float> weight; // [out, depth]
    std::vector<float> y;      // [kFrames, out]
    std::size_t depth;
    std::size_t out;

    Operands(std::size_t depth, std::size_t out)
        : x(kFrames * depth, 0.25f), weight(out * depth, 0.5f), y(kFrames * out), depth(depth), out(out)
    {
    }
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `product` once per iteration and sets both rates.
template <class Product>
void measure(benchmark::State& state, const Operands& o, const Product& product)
{
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) product();
    const double cpuSeconds = processCpuSeconds() - cpuStart;
    const double flops = 2.0 * kFrames * static_cast<double>(o.depth * o.out) * static_cast<double>(state.iterations());
    state.counters["GFLOPS"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
    state.counters["GFLOPS_per_cpu"] = flops / cpuSeconds / 1e9;
}

void packedProduct(benchmark::State& state, WeightPrecision precision)
{
    Operands o(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const PackedMatrix packed(o.weight.data(), o.out, o.depth, precision);
    const auto x = ProductOperand::matrix(o.x.data(), kFrames, o.depth, o.depth);
    measure(state, o, [&] { multiply(x, packed, nullptr, o.y.data(), o.out, LinearOutput::store); });
}

void BM_PackedProduct(benchmark::State& state)
{
    packedProduct(state, WeightPrecision::float32);
}

void BM_PackedProductBFloat16(benchmark::State& state)
{
    if (!canRunBFloat16()) return state.SkipWithError("this processor has no bfloat16 dot products");
    packedProduct(state, WeightPrecision::bfloat16);
}

// Independent chains, enough to cover the instructions' latency on every port.
constexpr int kChains = 12;
constexpr long kPeakSteps = 1 << 22;

__attribute__((target("avx512f"))) void BM_PeakMultiplyAdd512(benchmark::State& state)
{
    __m512 sums[kChains];
    for (auto& sum : sums) sum = _mm512_set1_ps(0.5f);
    const __m512 factor = _mm512_set1_ps(0.999f);
    for (auto _ : state) {
        for (long i = 0; i < kPeakSteps; ++i) {
#pragma GCC unroll 12
            for (auto& sum : sums) sum = _mm512_fmadd_ps(sum, factor, factor);
        }
    }
    for (auto& sum : sums) benchmark::DoNotOptimize(sum);
    state.counters["GFLOPS"] = benchmark::Counter(
        2.0 * 16 * kChains * kPeakSteps * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

__attribute__((target("avx512f,avx512bf16"))) void BM_PeakBFloat16Dot512(benchmark::State& state)
{
    if (!canRunBFloat16()) return state.SkipWithError("this processor has no bfloat16 dot products");
    __m512 sums[kChains];
    for (auto& sum : sums) sum = _mm512_setzero_ps();
    const auto pairs = reinterpret_cast<__m512bh>(_mm512_set1_epi32(0x3f803f80)); // (1, 1)
    for (auto _ : state) {
        for (long i = 0; i < kPeakSteps; ++i) {
#pragma GCC unroll 12
            for (auto& sum : sums) sum = _mm512_dpbf16_ps(sum, pairs, pairs);
        }
    }
    for (auto& sum : sums) benchmark::DoNotOptimize(sum);
    // Two multiplies and two adds per lane.
    state.counters["GFLOPS"] = benchmark::Counter(
        4.0 * 16 * kChains * kPeakSteps * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_OpenBlasProduct(benchmark::State& state)
{
    Operands o(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    openblas_set_num_threads(1);
    const auto k = static_cast<blasint>(o.depth);
    const auto n = static_cast<blasint>(o.out);
    measure(state, o, [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(kFrames), n, k, 1.0f, o.x.data(), k,
                    o.weight.data(), k, 0.0f, o.y.data(), n);
    });
}

// {depth, out}: each size's query-key-value, feed-forward in and out.
void modelShapes(benchmark::internal::Benchmark* b)
{
    for (const long width : {384L, 512L, 768L}) {
        b->Args({width, 3 * width})->Args({width, 4 * width})->Args({4 * width, width});
    }
}

BENCHMARK(BM_PeakMultiplyAdd512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakBFloat16Dot512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedProduct)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedProductBFloat16)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBlasProduct)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
