// The encoder's matrix products at the model sizes' shapes (1500 frames), our packed-weight
// kernels (float32 and bfloat16 weights, on the worker pool) against OpenBLAS's single-threaded
// sgemm on the same operands, next to the processor's own peak: a loop of independent
// multiply-adds (or bfloat16 dot products) that touches no memory, on one thread.
//   GFLOPS          per second of wall time, with every thread the pool has
//   GFLOPS_per_cpu  per CPU-second the whole process used: one core's rate, which time slices
//                   taken by other processes on a shared machine do not lower
// Run pinned (taskset -c N) for the figures at fewer CPUs: the pool sizes itself from them.
#include "Platform/CoreML/Whisper/MatrixProduct.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "bench/ProcessorLimits.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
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

// Runs `product` once per iteration and sets both rates.
template <class Product>
void measure(benchmark::State& state, const Operands& o, const Product& product)
{
    const double cpuStart = bench::processCpuSeconds();
    for (auto _ : state) product();
    const double cpuSeconds = bench::processCpuSeconds() - cpuStart;
    const double flops = 2.0 * kFrames * static_cast<double>(o.depth * o.out) * static_cast<double>(state.iterations());
    state.counters["GFLOPS"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
    state.counters["GFLOPS_per_cpu"] = flops / cpuSeconds / 1e9;
}

void packedProduct(benchmark::State& state, PackedMatrix::Element element)
{
    Operands o(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const PackedMatrix packed(o.weight.data(), o.out, o.depth, element);
    const auto x = ProductOperand::matrix(o.x.data(), kFrames, o.depth, o.depth);
    measure(state, o, [&] { multiply(x, packed, nullptr, o.y.data(), o.out, LinearOutput::store); });
}

void BM_PackedProduct(benchmark::State& state)
{
    packedProduct(state, PackedMatrix::Element::float32);
}

// float32 products of weights held in float16, as models stored so keep them.
void BM_PackedProductFloat16(benchmark::State& state)
{
    packedProduct(state, PackedMatrix::Element::float16);
}

void BM_PackedProductBFloat16(benchmark::State& state)
{
    if (!canRunBFloat16()) return state.SkipWithError("this processor has no bfloat16 dot products");
    packedProduct(state, PackedMatrix::Element::bfloat16);
}

// One thread's peak, the best of a few runs per iteration.
void BM_PeakMultiplyAdd512(benchmark::State& state)
{
    double best = 0;
    for (auto _ : state) best = std::max(best, bench::bestOf(bench::multiplyAddPeak));
    state.counters["GFLOPS"] = best / 1e9;
}

void BM_PeakBFloat16Dot512(benchmark::State& state)
{
    if (!canRunBFloat16()) return state.SkipWithError("this processor has no bfloat16 dot products");
    double best = 0;
    for (auto _ : state) best = std::max(best, bench::bestOf(bench::bfloat16DotPeak));
    state.counters["GFLOPS"] = best / 1e9;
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
    for (const char* size : {"tiny", "base", "small"}) {
        const auto d = platform::WhisperDimensions::ofSize(size).value();
        b->Args({d.width, 3 * d.width})->Args({d.width, d.encoderFeedForward})->Args({d.encoderFeedForward, d.width});
    }
}

BENCHMARK(BM_PeakMultiplyAdd512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakBFloat16Dot512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedProduct)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedProductFloat16)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedProductBFloat16)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBlasProduct)->Apply(modelShapes)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
