#include "Platform/Accelerate/Bnns.hpp"

#include "Platform/Foundation/VectorExponential.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace platform::BNNS {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

void requireSameSize(std::size_t a, std::size_t b)
{
    if (a != b) throw std::invalid_argument("BNNS: vectors of different lengths");
}

std::vector<float> widened(std::span<const Float16> input)
{
    std::vector<float> values(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) values[i] = input[i].toFloat();
    return values;
}

// output[i] = e^(input[i] − largest) from `first` on, one at a time; returns their sum.
double exponentiateScalar(std::span<const float> input, float largest, std::span<float> output, std::size_t first)
{
    double sum = 0;
    for (std::size_t i = first; i < input.size(); ++i) {
        output[i] = std::exp(input[i] - largest);
        sum += output[i];
    }
    return sum;
}

// The same sixteen at a time, the sum still in double; a sampler takes this over the whole
// vocabulary for every token.
__attribute__((target("avx512f"))) double exponentiateAvx512(std::span<const float> input, float largest,
                                                             std::span<float> output)
{
    constexpr __mmask8 kAllLanes = 0xFF;
    const __m512 offset = _mm512_set1_ps(largest);
    __m512d sums = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= input.size(); i += 16) {
        _mm512_storeu_ps(output.data() + i, exponentialOf(_mm512_sub_ps(_mm512_loadu_ps(input.data() + i), offset)));
        // Widened from memory in halves: g++ 12 takes a register's halves through an undefined
        // register, which it reports.
        sums = _mm512_add_pd(sums, _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(output.data() + i)));
        sums = _mm512_add_pd(sums, _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(output.data() + i + 8)));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, sums);
    double sum = exponentiateScalar(input, largest, output, i);
    for (const double lane : lanes) sum += lane;
    return sum;
}

} // namespace

void softmax(std::span<const float> input, std::span<float> output)
{
    requireSameSize(input.size(), output.size());
    const float largest = max(input);
    if (!std::isfinite(largest)) {
        std::fill(output.begin(), output.end(), 0.0f);
        return;
    }
    const double sum = __builtin_cpu_supports("avx512f") ? exponentiateAvx512(input, largest, output)
                                                         : exponentiateScalar(input, largest, output, 0);
    const auto scale = static_cast<float>(1.0 / sum);
    for (float& value : output) value *= scale;
}

void softmax(std::span<const Float16> input, std::span<float> output)
{
    requireSameSize(input.size(), output.size());
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i].toFloat();
    softmax(std::span<const float>(output), output);
}

void logSoftmax(std::span<const float> input, std::span<float> output)
{
    requireSameSize(input.size(), output.size());
    const float total = logSumExp(input);
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] - total;
}

void logSoftmax(std::span<const Float16> input, std::span<Float16> output)
{
    requireSameSize(input.size(), output.size());
    std::vector<float> values = widened(input);
    logSoftmax(values, values);
    for (std::size_t i = 0; i < values.size(); ++i) output[i] = Float16(values[i]);
}

void linear(std::span<const Float16> input, Float16 alpha, std::span<Float16> output)
{
    requireSameSize(input.size(), output.size());
    const float factor = alpha.toFloat();
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = Float16(input[i].toFloat() * factor);
}

float logSumExp(std::span<const float> input)
{
    const float largest = max(input);
    if (!std::isfinite(largest)) return largest;
    double sum = 0;
    for (const float value : input) sum += std::exp(static_cast<double>(value) - largest);
    return largest + static_cast<float>(std::log(sum));
}

float logSumExp(std::span<const Float16> input)
{
    return logSumExp(widened(input));
}

float max(std::span<const float> input)
{
    float largest = kNegativeInfinity;
    for (const float value : input) largest = value > largest ? value : largest;
    return largest;
}

float max(std::span<const Float16> input)
{
    float largest = kNegativeInfinity;
    for (const Float16 value : input) largest = std::max(largest, value.toFloat());
    return std::isnan(largest) ? kNegativeInfinity : largest;
}

std::size_t argmax(std::span<const float> input)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        if (input[i] > input[best] || std::isnan(input[best])) best = i;
    }
    return best;
}

std::size_t argmax(std::span<const Float16> input)
{
    // Half floats order like these integers (both zeros equal, NaN below everything), which lets
    // the two passes vectorise.
    const auto key = [](Float16 value) -> std::int32_t {
        const std::int32_t magnitude = value.bits() & 0x7FFF;
        if (magnitude > 0x7C00) return std::numeric_limits<std::int32_t>::min();
        return (value.bits() & 0x8000) ? -magnitude : magnitude;
    };
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (const Float16 value : input) largest = std::max(largest, key(value));
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (key(input[i]) == largest) return i;
    }
    return 0;
}

std::vector<IndexedValue> topK(std::span<const float> input, std::size_t k)
{
    k = std::min(k, input.size());
    if (k == 0) return {};
    // Ranks first: any number before NaN, larger before smaller, then the lower index.
    const auto ranksFirst = [&](std::size_t a, std::size_t b) {
        const bool aNan = std::isnan(input[a]);
        const bool bNan = std::isnan(input[b]);
        if (aNan != bNan) return bNan;
        if (!aNan && input[a] != input[b]) return input[a] > input[b];
        return a < b;
    };
    // One pass over the input with the k best so far in a heap whose top is the worst of them.
    std::vector<std::size_t> kept(k);
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    std::make_heap(kept.begin(), kept.end(), ranksFirst);
    // A later index ranks first only by a larger value, or by any number when the worst is NaN.
    float worst = input[kept.front()];
    for (std::size_t i = k; i < input.size(); ++i) {
        if (!(input[i] > worst) && !(std::isnan(worst) && !std::isnan(input[i]))) continue;
        std::pop_heap(kept.begin(), kept.end(), ranksFirst);
        kept.back() = i;
        std::push_heap(kept.begin(), kept.end(), ranksFirst);
        worst = input[kept.front()];
    }
    std::sort_heap(kept.begin(), kept.end(), ranksFirst);
    std::vector<IndexedValue> result;
    result.reserve(k);
    for (const std::size_t index : kept) result.push_back({input[index], index});
    return result;
}

} // namespace platform::BNNS
