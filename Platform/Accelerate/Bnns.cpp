/*
 * Computes softmax, log-sum-exp, maximum, argmax, top-k, scaling and a NaN check over one vector
 * of floats or half floats. Where several kernels exist, onVectorLevel picks the sixteen-lane,
 * eight-lane or scalar one; the vector kernels take whole blocks and leave the remaining elements
 * to a scalar helper that starts at the index they reached. The exponential functions need two
 * passes in order: the maximum first, then the sum of exponentials relative to it. Half floats are
 * widened to single precision for arithmetic and rounded when written back.
 */
#include "Platform/Accelerate/Bnns.hpp"

#include "Platform/Foundation/VectorExponential.hpp"
#include "Platform/Foundation/VectorPathCount.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace platform::BNNS {

namespace {

// The neutral start for a maximum: any larger number replaces it, and it remains the answer when
// there is no number to compare.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
// Counts single-precision lanes: sixteen fill a 512-bit register, eight a 256-bit one.
constexpr std::size_t kLanes = 16;
constexpr std::size_t kHalfLanes = 8;
// The masked forms of the intrinsics, all lanes on: g++ 12 reports the undefined register the
// unmasked ones pass through.
constexpr __mmask16 kAllLanes = 0xFFFF;
// Eight bits, for the intrinsics that work on doubles: a 512-bit register holds eight of them.
constexpr __mmask8 kAllPairs = 0xFF;

// Calls the form compiled for the level in use: `wide` (sixteen lanes) from AVX-512 on,
// `medium` (eight) at AVX2, `narrow` (one at a time) below; counts the level of the one called.
template <auto wide, auto medium, auto narrow, typename... Arguments>
auto onVectorLevel(Arguments... arguments)
{
    // The check must come before the call: wide is compiled with AVX-512 instructions, which a
    // processor without them cannot execute.
    if (vectorLevelReaches(VectorLevel::avx512)) {
        countVectorPath(VectorLevel::avx512);
        return wide(arguments...);
    }
    if (vectorLevelReaches(VectorLevel::avx2)) {
        countVectorPath(VectorLevel::avx2);
        return medium(arguments...);
    }
    countVectorPath(VectorLevel::portable);
    return narrow(arguments...);
}

// Callers run this before writing, because the loops index the output by the input's length and
// would run past the end of a shorter one.
void requireSameSize(std::size_t a, std::size_t b)
{
    if (a != b) throw std::invalid_argument("BNNS: vectors of different lengths");
}

// The two overloads let one template read either element type; for float it is the identity.
float valueOf(float value)
{
    return value;
}

float valueOf(Float16 value)
{
    return value.toFloat();
}

// Sixteen elements from `input` on, in single precision.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 lanesAt(const float* input)
{
    return _mm512_loadu_ps(input);
}

// Sixteen half floats fill 256 bits, and widening them is exact. The load accepts any alignment,
// but sixteen elements must remain from input on.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 lanesAt(const Float16* input)
{
    return _mm512_maskz_cvtph_ps(kAllLanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input)));
}

// Eight elements from `input` on, in single precision.
[[gnu::always_inline]] __attribute__((target("avx2,f16c"))) inline __m256 eightAt(const float* input)
{
    return _mm256_loadu_ps(input);
}

// Eight half floats fill 128 bits. The conversion is an F16C instruction, which is why the target
// names f16c beside avx2.
[[gnu::always_inline]] __attribute__((target("avx2,f16c"))) inline __m256 eightAt(const Float16* input)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)));
}

// The lanes of a comparison's result, one bit each.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline unsigned lanesSet(__m256 comparison)
{
    return static_cast<unsigned>(_mm256_movemask_ps(comparison));
}

// Widening loses nothing, so work on the copy is rounded to half precision just once, when the
// caller writes its result.
std::vector<float> widened(std::span<const Float16> input)
{
    std::vector<float> values(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) values[i] = input[i].toFloat();
    return values;
}

// The largest of `largest` and the numbers from `first` on; NaN is skipped.
template <class Element>
float largestFrom(std::span<const Element> input, std::size_t first, float largest)
{
    for (std::size_t i = first; i < input.size(); ++i) {
        const float value = valueOf(input[i]);
        // A comparison with NaN is false, so a NaN value leaves largest as it was. The operand
        // order matters: testing largest against value the other way round would let NaN in.
        largest = value > largest ? value : largest;
    }
    return largest;
}

// Spills the register to memory and reduces it with the scalar helper, starting from negative
// infinity.
__attribute__((target("avx512f"))) float largestLane(__m512 lanes)
{
    float values[kLanes];
    _mm512_storeu_ps(values, lanes);
    return largestFrom<float>(values, 0, kNegativeInfinity);
}

// With 20 elements the loop takes indices 0 to 15, and largestFrom goes on at 16 with the block
// maximum as its start. Fewer than sixteen skip the loop, and the start stays negative infinity.
template <class Element>
__attribute__((target("avx512f"))) float maxAvx512(std::span<const Element> input)
{
    __m512 largest = _mm512_set1_ps(kNegativeInfinity);
    std::size_t i = 0;
    // max_ps answers its second operand when the first is NaN, so NaN never enters a lane.
    for (; i + kLanes <= input.size(); i += kLanes) {
        largest = _mm512_maskz_max_ps(kAllLanes, lanesAt(input.data() + i), largest);
    }
    return largestFrom(input, i, largestLane(largest));
}

template <class Element>
__attribute__((target("avx2,f16c"))) float maxAvx2(std::span<const Element> input)
{
    __m256 largest = _mm256_set1_ps(kNegativeInfinity);
    std::size_t i = 0;
    // The bound is written as a sum because input.size() - kHalfLanes would wrap around to a huge
    // unsigned number for a short vector.
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        // The operands keep the order used in maxAvx512; swapped, a NaN from the input would
        // replace the running maximum of its lane.
        largest = _mm256_max_ps(eightAt(input.data() + i), largest);
    }
    float lanes[kHalfLanes];
    _mm256_storeu_ps(lanes, largest);
    return largestFrom(input, i, largestFrom<float>(lanes, 0, kNegativeInfinity));
}

template <class Element>
float maxScalar(std::span<const Element> input)
{
    return largestFrom(input, 0, kNegativeInfinity);
}

// Gives negative infinity for an empty vector and for one holding nothing but NaN and negative
// infinity. Callers that use the result as an offset test it with isfinite first.
template <class Element>
float maxOf(std::span<const Element> input)
{
    return onVectorLevel<maxAvx512<Element>, maxAvx2<Element>, maxScalar<Element>>(input);
}

// Σ e^(input[i] − largest) from `first` on, one at a time, summed in double; with `kKeepsTerms`
// each term is also written to terms[i].
template <bool kKeepsTerms, class Element>
double exponentialsScalar(std::span<const Element> input, float largest, float* terms, std::size_t first)
{
    // A double keeps the many tiny terms of a long vector, which a float sum would round away.
    double sum = 0;
    for (std::size_t i = first; i < input.size(); ++i) {
        // Subtracting the maximum keeps the exponent at or below 0, so a term cannot overflow.
        // Inputs 1, 2, 3 with largest 3 give about 0.135, 0.368 and 1, a sum of about 1.503;
        // negative infinity gives 0.
        const float term = std::exp(valueOf(input[i]) - largest);
        if constexpr (kKeepsTerms) terms[i] = term;
        sum += term;
    }
    return sum;
}

// The same sixteen at a time, the sum still in double; a sampler takes this over the whole
// vocabulary for every token.
template <bool kKeepsTerms, class Element>
__attribute__((target("avx512f"))) double exponentialsAvx512(std::span<const Element> input, float largest,
                                                             float* terms)
{
    const __m512 offset = _mm512_set1_ps(largest);
    __m512d sums = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + kLanes <= input.size(); i += kLanes) {
        const __m512 term = exponentialOf(_mm512_sub_ps(lanesAt(input.data() + i), offset));
        if constexpr (kKeepsTerms) _mm512_storeu_ps(terms + i, term);
        // AVX-512F extracts a 256-bit half in the double-typed form; the float-typed one needs
        // AVX-512DQ. The casts change the type and leave the bits alone.
        const __m512d pairs = _mm512_castps_pd(term);
        const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAllPairs, pairs, 0));
        const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAllPairs, pairs, 1));
        // Eight floats widen to eight doubles, which fill the register, so each block of sixteen
        // terms takes two additions.
        sums = _mm512_add_pd(sums, _mm512_maskz_cvtps_pd(kAllPairs, low));
        sums = _mm512_add_pd(sums, _mm512_maskz_cvtps_pd(kAllPairs, high));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, sums);
    // The scalar helper goes on at index i and, when terms are kept, writes them at the same
    // indices as the input, so terms has no gap between blocks and tail.
    double sum = exponentialsScalar<kKeepsTerms>(input, largest, terms, i);
    for (const double lane : lanes) sum += lane;
    return sum;
}

// The same eight at a time.
template <bool kKeepsTerms, class Element>
__attribute__((target("avx2,fma,f16c"))) double exponentialsAvx2(std::span<const Element> input, float largest,
                                                                 float* terms)
{
    const __m256 offset = _mm256_set1_ps(largest);
    __m256d sums = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        const __m256 term = exponentialOf(_mm256_sub_ps(eightAt(input.data() + i), offset));
        if constexpr (kKeepsTerms) _mm256_storeu_ps(terms + i, term);
        // The lower four terms come from a plain cast and the upper four from an extract, because
        // a 256-bit register holds just four doubles.
        sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm256_castps256_ps128(term)));
        sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm256_extractf128_ps(term, 1)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, sums);
    double sum = exponentialsScalar<kKeepsTerms>(input, largest, terms, i);
    for (const double lane : lanes) sum += lane;
    return sum;
}

// Gives the scalar kernel the three-argument form that onVectorLevel uses for all its candidates.
template <bool kKeepsTerms, class Element>
double exponentialsFromStart(std::span<const Element> input, float largest, float* terms)
{
    return exponentialsScalar<kKeepsTerms>(input, largest, terms, 0);
}

// With kKeepsTerms true, terms must have room for input.size() floats. With false it may be null,
// because the stores are dropped at compile time. largest must be finite, or the subtraction can
// give NaN.
template <bool kKeepsTerms, class Element>
double exponentials(std::span<const Element> input, float largest, float* terms)
{
    return onVectorLevel<exponentialsAvx512<kKeepsTerms, Element>, exponentialsAvx2<kKeepsTerms, Element>,
                         exponentialsFromStart<kKeepsTerms, Element>>(input, largest, terms);
}

// output[i] = input[i] × factor, rounded to half precision, from `first` on.
void linearFrom(std::span<const Float16> input, float factor, std::span<Float16> output, std::size_t first)
{
    // Two half floats have 11 significant bits each, so when factor was widened from one their
    // product fits the 24 bits of a float exactly. The conversion back is then the one rounding
    // step.
    for (std::size_t i = first; i < input.size(); ++i) output[i] = Float16(input[i].toFloat() * factor);
}

// The same sixteen at a time; the conversion rounds to nearest even, as Float16(float) does.
__attribute__((target("avx512f"))) void linearAvx512(std::span<const Float16> input, float factor,
                                                     std::span<Float16> output)
{
    const __m512 scale = _mm512_set1_ps(factor);
    std::size_t i = 0;
    for (; i + kLanes <= input.size(); i += kLanes) {
        const __m512 product = _mm512_mul_ps(lanesAt(input.data() + i), scale);
        // Sixteen results shrink to 256 bits. The rounding mode is given explicitly, so the
        // processor's current mode has no influence and blocks agree with the tail.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output.data() + i),
                            _mm512_maskz_cvtps_ph(kAllLanes, product, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    linearFrom(input, factor, output, i);
}

__attribute__((target("avx2,f16c"))) void linearAvx2(std::span<const Float16> input, float factor,
                                                     std::span<Float16> output)
{
    const __m256 scale = _mm256_set1_ps(factor);
    std::size_t i = 0;
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        const __m256 product = _mm256_mul_ps(eightAt(input.data() + i), scale);
        // Eight half floats take 128 bits, hence the narrower store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output.data() + i),
                         _mm256_cvtps_ph(product, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    linearFrom(input, factor, output, i);
}

// Supplies the start index 0, so that the signature matches the two vector forms.
void linearScalar(std::span<const Float16> input, float factor, std::span<Float16> output)
{
    linearFrom(input, factor, output, 0);
}

// Reads the input twice, in its own element type: the largest value, then the terms.
template <class Element>
void softmaxOf(std::span<const Element> input, std::span<float> output)
{
    requireSameSize(input.size(), output.size());
    const float largest = maxOf(input);
    // Negative infinity means there is nothing to weigh, as in an empty vector. Positive infinity
    // must stop here too, because infinity minus infinity is NaN.
    if (!std::isfinite(largest)) {
        std::fill(output.begin(), output.end(), 0.0f);
        return;
    }
    // The raw terms go straight into output and are scaled afterwards, which saves a buffer.
    // Without NaN in the input the sum is at least 1, since the largest element adds e^0, so the
    // division is well defined. Inputs 0 and 0 give terms 1 and 1, scale 0.5 and outputs 0.5 and
    // 0.5.
    const auto scale = static_cast<float>(1.0 / exponentials<true>(input, largest, output.data()));
    for (float& value : output) value *= scale;
}

template <class Element>
float logSumExpOf(std::span<const Element> input)
{
    const float largest = maxOf(input);
    // An infinite maximum is already the answer, and subtracting it from itself would give NaN.
    if (!std::isfinite(largest)) return largest;
    // Uses log Σ e^x = m + log Σ e^(x − m). For 1000 and 1000, e^1000 would overflow even a
    // double, but here the sum is 2 and the result about 1000.693.
    return largest + static_cast<float>(std::log(exponentials<false>(input, largest, nullptr)));
}

// The first index from `from` on whose value ranks before `worst` (see topK), else input.size().
std::size_t firstRankingBeforeScalar(std::span<const float> input, std::size_t from, float worst)
{
    const bool worstIsNaN = std::isnan(worst);
    for (std::size_t i = from; i < input.size(); ++i) {
        // The comparison is strict, so a later element equal to worst does not count and ties stay
        // with the earlier index.
        if (input[i] > worst || (worstIsNaN && !std::isnan(input[i]))) return i;
    }
    return input.size();
}

__attribute__((target("avx512f"))) std::size_t firstRankingBeforeAvx512(std::span<const float> input, std::size_t from,
                                                                        float worst)
{
    const __m512 bound = _mm512_set1_ps(worst);
    std::size_t i = from;
    for (; i + kLanes <= input.size(); i += kLanes) {
        // This comparison is false when either side is NaN: NaN elements are passed over, and a
        // NaN bound would match nothing, which is why firstRankingBefore handles that case first.
        const __mmask16 above = _mm512_cmp_ps_mask(_mm512_loadu_ps(input.data() + i), bound, _CMP_GT_OQ);
        // The lowest set bit is the earliest lane: with i = 32 and bits 2 and 5 set, the result is
        // 34. The test for zero is needed because __builtin_ctz is undefined for 0.
        if (above) return i + static_cast<std::size_t>(__builtin_ctz(above));
    }
    return firstRankingBeforeScalar(input, i, worst);
}

__attribute__((target("avx2"))) std::size_t firstRankingBeforeAvx2(std::span<const float> input, std::size_t from,
                                                                   float worst)
{
    const __m256 bound = _mm256_set1_ps(worst);
    std::size_t i = from;
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        const unsigned above = lanesSet(_mm256_cmp_ps(_mm256_loadu_ps(input.data() + i), bound, _CMP_GT_OQ));
        if (above) return i + static_cast<std::size_t>(__builtin_ctz(above));
    }
    // The scalar scan covers the tail and also supplies input.size() when nothing was found.
    return firstRankingBeforeScalar(input, i, worst);
}

std::size_t firstRankingBefore(std::span<const float> input, std::size_t from, float worst)
{
    // Any number ranks before NaN, which the ordered comparison cannot tell.
    if (std::isnan(worst)) return firstRankingBeforeScalar(input, from, worst);
    return onVectorLevel<firstRankingBeforeAvx512, firstRankingBeforeAvx2, firstRankingBeforeScalar>(input, from,
                                                                                                     worst);
}

template <class Element>
bool containsNaNFrom(std::span<const Element> input, std::size_t first)
{
    // first may equal input.size(), when the blocks covered the whole vector; the range is then
    // empty and the answer false.
    return std::any_of(input.begin() + static_cast<std::ptrdiff_t>(first), input.end(),
                       [](Element value) { return std::isnan(valueOf(value)); });
}

template <class Element>
__attribute__((target("avx512f"))) bool containsNaNAvx512(std::span<const Element> input)
{
    __mmask16 unordered = 0;
    std::size_t i = 0;
    for (; i + kLanes <= input.size(); i += kLanes) {
        const __m512 values = lanesAt(input.data() + i);
        // A value is unordered with itself just when it is NaN. The bits of all blocks are
        // collected, and the answer is taken after the loop.
        unordered |= _mm512_cmp_ps_mask(values, values, _CMP_UNORD_Q);
    }
    return unordered != 0 || containsNaNFrom(input, i);
}

__attribute__((target("avx2,f16c"))) bool containsNaNAvx2(std::span<const Float16> input)
{
    unsigned unordered = 0;
    std::size_t i = 0;
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        const __m256 values = eightAt(input.data() + i);
        unordered |= lanesSet(_mm256_cmp_ps(values, values, _CMP_UNORD_Q));
    }
    return unordered != 0 || containsNaNFrom(input, i);
}

bool containsNaNScalar(std::span<const Float16> input)
{
    return containsNaNFrom(input, 0);
}

// The first index of `largest` from `first` on; 0 when only NaN is there.
std::size_t firstIndexOf(std::span<const Float16> input, float largest, std::size_t first)
{
    for (std::size_t i = first; i < input.size(); ++i) {
        // Equality is false for NaN. If the vector holds nothing else, largest is negative
        // infinity, no element matches, and the 0 below is returned.
        if (input[i].toFloat() == largest) return i;
    }
    return 0;
}

__attribute__((target("avx512f"))) std::size_t argmaxAvx512(std::span<const Float16> input)
{
    // Two passes: find the maximum, then the first element equal to it. For 1, 5, 5 the maximum is
    // 5 and the answer index 1.
    const float largest = maxAvx512(input);
    const __m512 target = _mm512_set1_ps(largest);
    std::size_t i = 0;
    for (; i + kLanes <= input.size(); i += kLanes) {
        // Equality treats both zeros as the same value, so -0 followed by +0 gives the first
        // index, in agreement with orderKey.
        const __mmask16 equal = _mm512_cmp_ps_mask(lanesAt(input.data() + i), target, _CMP_EQ_OQ);
        if (equal) return i + static_cast<std::size_t>(__builtin_ctz(equal));
    }
    return firstIndexOf(input, largest, i);
}

__attribute__((target("avx2,f16c"))) std::size_t argmaxAvx2(std::span<const Float16> input)
{
    const float largest = maxAvx2(input);
    const __m256 target = _mm256_set1_ps(largest);
    std::size_t i = 0;
    for (; i + kHalfLanes <= input.size(); i += kHalfLanes) {
        const unsigned equal = lanesSet(_mm256_cmp_ps(eightAt(input.data() + i), target, _CMP_EQ_OQ));
        if (equal) return i + static_cast<std::size_t>(__builtin_ctz(equal));
    }
    return firstIndexOf(input, largest, i);
}

// Half floats order like these integers (both zeros equal, NaN below everything).
std::int32_t orderKey(Float16 value)
{
    // Clearing the sign bit leaves exponent and fraction, which grow with the magnitude. 0x7C00 is
    // infinity, and anything above it is NaN. 1.0 is 0x3C00 and gets 15360, -2.0 is 0xC000 and
    // gets -16384, and -0 gets 0.
    const std::int32_t magnitude = value.bits() & 0x7FFF;
    if (magnitude > 0x7C00) return std::numeric_limits<std::int32_t>::min();
    return (value.bits() & 0x8000) ? -magnitude : magnitude;
}

std::size_t argmaxScalar(std::span<const Float16> input)
{
    // This start equals the key of NaN, so a vector of nothing but NaN matches at index 0, the
    // same answer the vector forms give.
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (const Float16 value : input) largest = std::max(largest, orderKey(value));
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (orderKey(input[i]) == largest) return i;
    }
    return 0;
}

} // namespace

void softmax(std::span<const float> input, std::span<float> output)
{
    softmaxOf(input, output);
}

void softmax(std::span<const Float16> input, std::span<float> output)
{
    softmaxOf(input, output);
}

void logSoftmax(std::span<const float> input, std::span<float> output)
{
    requireSameSize(input.size(), output.size());
    // The total is complete before the first write, and each output depends on its own input
    // alone, so output may be the same span as input. The half-float overload relies on this.
    const float total = logSumExp(input);
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] - total;
}

void logSoftmax(std::span<const Float16> input, std::span<Float16> output)
{
    requireSameSize(input.size(), output.size());
    std::vector<float> values = widened(input);
    // Overwrites values in place, in single precision; rounding to half precision waits for the
    // loop below.
    logSoftmax(values, values);
    for (std::size_t i = 0; i < values.size(); ++i) output[i] = Float16(values[i]);
}

void linear(std::span<const Float16> input, Float16 alpha, std::span<Float16> output)
{
    requireSameSize(input.size(), output.size());
    onVectorLevel<linearAvx512, linearAvx2, linearScalar>(input, alpha.toFloat(), output);
}

// Runs the same kernels as softmax, differing just in whether terms are stored, so at one vector
// level both reach the same sum and the same quotient. A change to one variant must keep the other
// in step.
float largestProbability(std::span<const Float16> input)
{
    const float largest = maxOf(input);
    if (!std::isfinite(largest)) return 0.0f;
    // The largest value's own term is e^0, exactly 1 in both exponentials.
    return static_cast<float>(1.0 / exponentials<false>(input, largest, nullptr));
}

float logSumExp(std::span<const float> input)
{
    return logSumExpOf(input);
}

float logSumExp(std::span<const Float16> input)
{
    return logSumExpOf(input);
}

float max(std::span<const float> input)
{
    return maxOf(input);
}

float max(std::span<const Float16> input)
{
    return maxOf(input);
}

bool containsNaN(std::span<const Float16> input)
{
    return onVectorLevel<containsNaNAvx512<Float16>, containsNaNAvx2, containsNaNScalar>(input);
}

std::size_t argmax(std::span<const float> input)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        // The strict comparison keeps the first of equal values. Nothing compares greater than
        // NaN, so a NaN at best has to be replaced explicitly: for NaN, 2, 3 best moves from 0 to
        // 1 to 2.
        if (input[i] > input[best] || std::isnan(input[best])) best = i;
    }
    return best;
}

std::size_t argmax(std::span<const Float16> input)
{
    return onVectorLevel<argmaxAvx512, argmaxAvx2, argmaxScalar>(input);
}

std::vector<IndexedValue> topK(std::span<const float> input, std::size_t k)
{
    k = std::min(k, input.size());
    // The code below reads kept.front(), which needs at least one entry.
    if (k == 0) return {};
    // Ranks first: any number before NaN, larger before smaller, then the lower index.
    const auto ranksFirst = [&](std::size_t a, std::size_t b) {
        const bool aNan = std::isnan(input[a]);
        const bool bNan = std::isnan(input[b]);
        // Exactly one of the two is NaN here, and a goes first if that one is b. Without this case
        // NaN would compare as neither before nor after any number, which breaks the strict
        // ordering the heap functions require.
        if (aNan != bNan) return bNan;
        if (!aNan && input[a] != input[b]) return input[a] > input[b];
        // Breaking ties by index leaves no two entries equivalent, so the result does not depend
        // on how the heap moves its elements.
        return a < b;
    };
    // One pass over the input with the k best so far in a heap whose top is the worst of them.
    std::vector<std::size_t> kept(k);
    // The first k indices are the starting candidates, which is why the scan below begins at k.
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    // The standard heap puts the element that orders last at the front. With ranksFirst as the
    // ordering, that is the worst one kept.
    std::make_heap(kept.begin(), kept.end(), ranksFirst);
    // A later index ranks first only by a larger value, or by any number when the worst is NaN.
    float worst = input[kept.front()];
    // For 3, 1, 4, 1, 5 and k = 2 the heap starts with indices 0 and 1 and worst 1. Index 2
    // replaces index 1 and worst becomes 3, index 3 is skipped, index 4 replaces index 0. The
    // result is 5 at 4, then 4 at 2.
    for (std::size_t i = firstRankingBefore(input, k, worst); i < input.size();
         i = firstRankingBefore(input, i + 1, worst)) {
        // pop_heap moves the worst index to the back, where it is overwritten; push_heap then
        // restores the order with the new one.
        std::pop_heap(kept.begin(), kept.end(), ranksFirst);
        kept.back() = i;
        std::push_heap(kept.begin(), kept.end(), ranksFirst);
        // The bound must follow the new front, or the next scan would accept elements that no
        // longer belong among the best k.
        worst = input[kept.front()];
    }
    // Sorts ascending under ranksFirst, which puts the best entry first.
    std::sort_heap(kept.begin(), kept.end(), ranksFirst);
    std::vector<IndexedValue> result;
    result.reserve(k);
    for (const std::size_t index : kept) result.push_back({input[index], index});
    return result;
}

} // namespace platform::BNNS
