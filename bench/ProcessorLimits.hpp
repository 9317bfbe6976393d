#pragma once

// What the processor and the process can do, measured next to the figures that are compared
// with them: the process's CPU time, and one thread's peak rate in loops of independent chains
// of 512-bit multiply-adds or bfloat16 dot products, long enough to cover their latency and
// touching no memory.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace bench {

// CPU seconds of the whole process so far, every thread: time slices taken by other processes
// on a shared machine do not count.
inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kPeakChains = 12;
constexpr long kPeakSteps = 1 << 21;

// FLOP/s of one thread's run of float32 multiply-adds.
__attribute__((target("avx512f"))) inline double multiplyAddPeak()
{
    __m512 sums[kPeakChains];
    for (auto& sum : sums) sum = _mm512_set1_ps(0.5f);
    const __m512 factor = _mm512_set1_ps(0.999f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kPeakSteps; ++i) {
#pragma GCC unroll 12
        for (auto& sum : sums) sum = _mm512_fmadd_ps(sum, factor, factor);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    for (auto& sum : sums) benchmark::DoNotOptimize(sum);
    return 2.0 * 16 * kPeakChains * static_cast<double>(kPeakSteps) / elapsed.count();
}

// FLOP/s of one thread's run of bfloat16 dot products: two multiplies and two adds per lane.
__attribute__((target("avx512f,avx512bf16"))) inline double bfloat16DotPeak()
{
    __m512 sums[kPeakChains];
    for (auto& sum : sums) sum = _mm512_setzero_ps();
    const auto pairs = reinterpret_cast<__m512bh>(_mm512_set1_epi32(0x3f803f80)); // (1, 1)
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kPeakSteps; ++i) {
#pragma GCC unroll 12
        for (auto& sum : sums) sum = _mm512_dpbf16_ps(sum, pairs, pairs);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    for (auto& sum : sums) benchmark::DoNotOptimize(sum);
    return 4.0 * 16 * kPeakChains * static_cast<double>(kPeakSteps) / elapsed.count();
}

// The best of a few tries, so that another process's time slice does not count.
inline double bestOf(double (*rate)())
{
    double best = 0;
    for (int i = 0; i < 5; ++i) best = std::max(best, rate());
    return best;
}

} // namespace bench
