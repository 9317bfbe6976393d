// The encoder's matrix products at the model sizes' shapes (1500 frames), our packed-weight
// kernels against OpenBLAS's sgemm on the same operands. Run pinned to one CPU
// (taskset -c N) for one core's rate; the rate counters then divide by CPU time, which other
// processes on a shared machine do not inflate.
#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>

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
        : x(kFrames * depth, 0.25f), weight(out * depth, 0.5f), y(kFrames * out), depth(depth), out(out) {}
};

void setRate(benchmark::State& state, const Operands& o) {
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * kFrames * static_cast<double>(o.depth * o.out) *
                                                      static_cast<double>(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

void BM_PackedProduct(benchmark::State& state) {
    Operands o(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const PackedMatrix packed(o.weight.data(), o.out, o.depth);
    const auto x = ProductOperand::matrix(o.x.data(), kFrames, o.depth, o.depth);
    for (auto _ : state) multiply(x, packed, nullptr, o.y.data(), o.out, LinearOutput::store);
    setRate(state, o);
}

void BM_OpenBlasProduct(benchmark::State& state) {
    Operands o(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    openblas_set_num_threads(1);
    const auto k = static_cast<blasint>(o.depth);
    const auto n = static_cast<blasint>(o.out);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(kFrames), n, k, 1.0f, o.x.data(), k,
                    o.weight.data(), k, 0.0f, o.y.data(), n);
    }
    setRate(state, o);
}

// {depth, out}: each size's query-key-value, feed-forward in and out.
void modelShapes(benchmark::internal::Benchmark* b) {
    for (const long width : {384L, 512L, 768L}) {
        b->Args({width, 3 * width})->Args({width, 4 * width})->Args({4 * width, width});
    }
}

BENCHMARK(BM_PackedProduct)->Apply(modelShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBlasProduct)->Apply(modelShapes)->Unit(benchmark::kMillisecond);

} // namespace
