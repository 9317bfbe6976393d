/*
 * Computes the numeric kernels of the Whisper model: GELU, layer normalisation, softmax and
 * matrix-vector products over float32 or float16 weights. Each public function reaches a variant
 * for AVX-512, AVX2 or plain C++ through one dispatcher, which also counts the path taken. Many
 * variants are one always-inlined loop compiled under different targets, while the exponential,
 * GELU and float16 paths are written with intrinsics. linearVector, layerNorm and gelu split their
 * work over the shared worker pool; the others run on the calling thread. Softmax runs in a fixed
 * order: maximum, exponentials with their sum, then division.
 */
#include "Platform/CoreML/Whisper/WhisperKernels.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/Foundation/VectorExponential.hpp"
#include "Platform/Foundation/VectorPathCount.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform::whisper {

namespace {

// exponentialOf's reduction and polynomial, one value at a time, written without calls for
// the portable paths.
[[gnu::always_inline]] inline float fastExp(float x)
{
    using namespace exponential;
    // Adding this moves a value to where float32 numbers are spaced 1 apart, so the addition
    // itself rounds to the nearest integer and the subtraction recovers it. A compiler allowed to
    // reassociate floats would cancel the pair and leave n unrounded.
    constexpr float roundMagic = 12582912.0f; // 1.5 · 2^23
    const float clamped = std::clamp(x, kLowestWithoutScale, kHighest);
    const float n = (clamped * kLog2e + roundMagic) - roundMagic;
    // x is split as n·ln 2 + r. For x = 1, n is 1 and r about 0.307, and e^0.307 · 2^1 gives
    // 2.718. Taking ln 2 off in two parts keeps low bits of r that one rounded constant would
    // lose.
    const float r = (clamped - n * kLn2High) - n * kLn2Low;
    float p = kCoefficients[0];
    for (int i = 1; i < 6; ++i) p = p * r + kCoefficients[i];
    // The terms r and 1 are added with exact coefficients, so r = 0 gives exactly 1 whatever the
    // table holds; softmax relies on its largest element landing there or very near.
    p = p * r * r + r + 1.0f;
    // Puts n + 127 in the exponent field of a float32, which makes the number 2^n: n = 1 gives 128
    // << 23, the bits of 2.0. This holds only for n from -126 to 127, hence the clamp above.
    const std::int32_t exponentBits = (static_cast<std::int32_t>(n) + 127) << 23;
    const float result = p * std::bit_cast<float>(exponentBits);
    // Tests the unclamped x, so inputs below the bound become exactly zero instead of the small
    // value computed at the bound.
    return x < kLowestWithoutScale ? 0.0f : result;
}

// Abramowitz & Stegun 7.1.26 (absolute error below 1.5e-7): erf(a) ≈ 1 − t·P(t)·e^(−a²) for
// a ≥ 0, t = 1 / (1 + kErfScale·a), P's coefficients highest first.
constexpr float kErfScale = 0.3275911f;
constexpr float kErfCoefficients[] = {1.061405429f, -1.453152027f, 1.421413741f, -0.284496736f, 0.254829592f};
constexpr float kInverseSqrt2 = 0.70710678118654752f;

// The approximation holds for a ≥ 0 only. erf is odd, so it is evaluated at |x| and the sign put
// back at the end. At x = 0, t is 1 and the coefficients add up to 0.999999999, so the result is
// zero to within rounding.
[[gnu::always_inline]] inline float fastErf(float x)
{
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + kErfScale * a);
    float p = kErfCoefficients[0];
    for (int i = 1; i < 5; ++i) p = p * t + kErfCoefficients[i];
    const float y = 1.0f - p * t * fastExp(-a * a);
    return std::copysign(y, x);
}

// The exact form of GELU, v·Φ(v), in place, rather than the tanh approximation. For v = 1,
// erf(0.7071) is about 0.6827 and the result about 0.8413.
[[gnu::always_inline]] inline void geluLoop(float* x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + fastErf(v * kInverseSqrt2));
    }
}

// Reductions keep 16 independent lanes so they vectorise without reassociating floats.
constexpr std::size_t kLanes = 16;

// The largest of `largest` and x[0, count); NaN is skipped (negative infinity when nothing else).
[[gnu::always_inline]] inline float maximumOf(const float* x, std::size_t count,
                                              float largest = -std::numeric_limits<float>::infinity())
{
    for (std::size_t i = 0; i < count; ++i) largest = x[i] > largest ? x[i] : largest;
    return largest;
}

// Whole blocks of 16 go to the lanes and the rest to a scalar: for count = 35, two blocks and
// three single elements. The grouping is written in the source, so the width of the vectors
// doesn't change which values are added together. An empty range gives 0.
[[gnu::always_inline]] inline float sumOf(const float* x, std::size_t count)
{
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += x[i + j];
    }
    float sum = 0.0f;
    for (; i < count; ++i) sum += x[i];
    for (const float lane : lanes) sum += lane;
    return sum;
}

// x[i] = e^(x[i]·scale − offset); returns their sum.
[[gnu::always_inline]] inline float exponentiateLoop(float* x, std::size_t count, float scale, float offset)
{
    for (std::size_t i = 0; i < count; ++i) x[i] = fastExp(x[i] * scale - offset);
    return sumOf(x, count);
}

// One division and then multiplications, which is cheaper than dividing each element. The sum must
// not be zero when there are elements; softmax ensures that for finite rows by making the largest
// numerator about 1.
[[gnu::always_inline]] inline void divideBy(float* x, std::size_t count, float sum)
{
    const float inverse = 1.0f / sum;
    for (std::size_t i = 0; i < count; ++i) x[i] *= inverse;
}

// Subtracting the maximum makes the largest exponent 0, so no exponential can overflow, and the
// common factor cancels when the caller divides by the sum. {1, 2, 3} becomes about {0.135, 0.368,
// 1}, with sum 1.503.
[[gnu::always_inline]] inline float softmaxNumeratorsLoop(float* x, std::size_t count)
{
    return exponentiateLoop(x, count, 1.0f, maximumOf(x, count));
}

// Mean and variance over 16 float32 lanes, two passes: a row is at most a few thousand values of
// the residual stream, far from where float32 sums lose what the norm needs.
[[gnu::always_inline]] inline void layerNormLoop(const float* x, std::size_t dim, const float* gamma, const float* beta,
                                                 float* y)
{
    const float mean = sumOf(x, dim) / static_cast<float>(dim);
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= dim; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += (x[i + j] - mean) * (x[i + j] - mean);
    }
    float squares = 0.0f;
    for (; i < dim; ++i) squares += (x[i] - mean) * (x[i] - mean);
    for (const float lane : lanes) squares += lane;
    // The variance divides by dim, not dim − 1, and the small term under the root keeps the
    // inverse finite when all values are equal; such a row comes out as beta. For {1, 3} the mean
    // is 2 and the variance 1, so the normalised values are about -1 and 1.
    const float inverse = 1.0f / std::sqrt(squares / static_cast<float>(dim) + 1e-5f);
    // The mean and the inverse are complete by now and x[i] is read before y[i] is written, so y
    // may be x itself. A y that starts partway into x would overwrite values still to be read.
    for (i = 0; i < dim; ++i) y[i] = (x[i] - mean) * inverse * gamma[i] + beta[i];
}

// One row's product, with the lane scheme of sumOf. The tail is summed first and the lanes are
// added to it, the order matrixVectorLoop also follows for its groups of four.
[[gnu::always_inline]] inline float dotLoop(const float* a, const float* x, std::size_t count)
{
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += a[i + j] * x[i + j];
    }
    float sum = 0.0f;
    for (; i < count; ++i) sum += a[i] * x[i];
    for (const float lane : lanes) sum += lane;
    return sum;
}

// Four rows at a time share each load of x.
[[gnu::always_inline]] inline void matrixVectorLoop(const float* a, std::size_t ld, std::size_t rows, std::size_t cols,
                                                    const float* x, float alpha, float* y)
{
    // `ld` is the distance between rows in elements and may exceed cols. With 10 rows, two groups
    // of four are taken here and rows 8 and 9 go to dotLoop below.
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* a0 = a + r * ld;
        const float* a1 = a0 + ld;
        const float* a2 = a1 + ld;
        const float* a3 = a2 + ld;
        float l0[kLanes] = {}, l1[kLanes] = {}, l2[kLanes] = {}, l3[kLanes] = {};
        std::size_t i = 0;
        for (; i + kLanes <= cols; i += kLanes) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                const float v = x[i + j];
                l0[j] += a0[i + j] * v;
                l1[j] += a1[i + j] * v;
                l2[j] += a2[i + j] * v;
                l3[j] += a3[i + j] * v;
            }
        }
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (; i < cols; ++i) {
            s0 += a0[i] * x[i];
            s1 += a1[i] * x[i];
            s2 += a2[i] * x[i];
            s3 += a3[i] * x[i];
        }
        for (std::size_t j = 0; j < kLanes; ++j) {
            s0 += l0[j];
            s1 += l1[j];
            s2 += l2[j];
            s3 += l3[j];
        }
        // y is overwritten, not added to, and is written before later rows read x, so the two must
        // not overlap.
        y[r] = alpha * s0;
        y[r + 1] = alpha * s1;
        y[r + 2] = alpha * s2;
        y[r + 3] = alpha * s3;
    }
    for (; r < rows; ++r) y[r] = alpha * dotLoop(a + r * ld, x, cols);
}

// Columns of the transposed product summed in registers over all rows: four vectors of 16.
constexpr std::size_t kColumnBlock = 4 * kLanes;

// Computes y[c] = Σ weights[r] · a[r][c] without transposing the matrix. For each block of 64
// columns it walks down all rows, so that block of y is written once instead of once per row. With
// 150 columns, two blocks cover 0 to 127 and the loops at the end handle the other 22.
[[gnu::always_inline]] inline void transposedMatrixVectorLoop(const float* a, std::size_t ld, std::size_t rows,
                                                              std::size_t cols, const float* weights, float* y)
{
    std::size_t c = 0;
    for (; c + kColumnBlock <= cols; c += kColumnBlock) {
        float sums[kColumnBlock] = {};
        for (std::size_t r = 0; r < rows; ++r) {
            const float w = weights[r];
            const float* row = a + r * ld + c;
            for (std::size_t i = 0; i < kColumnBlock; ++i) sums[i] += w * row[i];
        }
        std::copy(sums, sums + kColumnBlock, y + c);
    }
    // The leftover columns accumulate directly in y, so they must start from zero. This also makes
    // them zero when there are no rows, as the blocks above already are.
    for (std::size_t i = c; i < cols; ++i) y[i] = 0.0f;
    // The test on c skips the walk over the rows when the blocks have covered every column.
    for (std::size_t r = 0; r < rows && c < cols; ++r) {
        const float w = weights[r];
        const float* row = a + r * ld;
        for (std::size_t i = c; i < cols; ++i) y[i] += w * row[i];
    }
}

// The sum of a vector's lanes.
__attribute__((target("avx"))) inline float sumOfLanes(__m256 v)
{
    // Folds eight lanes to four, then two, then one, adding the upper half to the lower each time.
    const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(halves, _mm_movehl_ps(halves, halves));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

__attribute__((target("avx512f"))) inline float sumOfLanes(__m512 v)
{
    // The halves are extracted as four doubles because that form belongs to AVX512F, the only
    // feature this function enables; extracting eight floats needs AVX512DQ. The casts change the
    // type, not the bits.
    const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
    const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
    return sumOfLanes(_mm256_add_ps(low, high));
}

// The loops above compiled for three widths of vectors, chosen at run time (not target_clones:
// its ifunc resolvers run before the sanitizer runtimes are ready); the exponential and GELU are
// written out for AVX-512. (The plain forms of some AVX-512 intrinsics start from an undefined
// register, which g++ 12 reports as uninitialised; their zero-masked forms do the same work.)

// e^(x[i]·scale − offset) of the tail's lanes, the others zero.
__attribute__((target("avx512f"))) inline __m512 tailExponentials(const float* x, __mmask16 lanes, __m512 scale,
                                                                  __m512 offset)
{
    // The masked load does not touch memory past the tail but fills the other lanes with 0, whose
    // exponential is e^(−offset) and not 0. Clearing them after the exponential keeps them out of
    // the caller's sum.
    return _mm512_maskz_mov_ps(lanes, exponentialOf(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(lanes, x), scale, offset)));
}

// The lanes of the last `remaining` (< 16) elements.
__attribute__((target("avx512f"))) inline __mmask16 tailMask(std::size_t remaining)
{
    // Sets one bit per remaining element from the lowest up: 3 gives (1 << 3) − 1 = 0b111.
    return static_cast<__mmask16>((1u << remaining) - 1u);
}

// geluLoop's formula in sixteen lanes, its division a reciprocal estimate refined by one
// Newton step (relative error about 2^-28), its exponential exponentialOf.
__attribute__((target("avx512f"))) inline __m512 geluOf(__m512 v)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 u = _mm512_mul_ps(v, _mm512_set1_ps(kInverseSqrt2));
    const __m512 a = _mm512_abs_ps(u);
    const __m512 denominator = _mm512_fmadd_ps(a, _mm512_set1_ps(kErfScale), one);
    __m512 t = _mm512_maskz_rcp14_ps(0xFFFF, denominator);
    // If the estimate is (1 − e)/d, then t·(2 − d·t) is (1 − e²)/d, so one step squares the
    // relative error.
    t = _mm512_mul_ps(t, _mm512_fnmadd_ps(denominator, t, _mm512_set1_ps(2.0f)));
    __m512 p = _mm512_set1_ps(kErfCoefficients[0]);
    for (int i = 1; i < 5; ++i) p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kErfCoefficients[i]));
    const __m512 gaussian = exponentialOf(_mm512_mul_ps(_mm512_sub_ps(_mm512_setzero_ps(), a), a));
    const __m512 magnitude = _mm512_fnmadd_ps(_mm512_mul_ps(p, t), gaussian, one); // erf(|u|)
    // Takes the sign bit of u and flips the magnitude's sign with it, since erf is odd. The
    // integer forms of the bit operations are used because the float ones need AVX512DQ, which
    // this target does not enable.
    const __m512i sign = _mm512_and_epi32(_mm512_castps_si512(u), _mm512_set1_epi32(INT32_MIN));
    const __m512 erf = _mm512_castsi512_ps(_mm512_xor_epi32(_mm512_castps_si512(magnitude), sign));
    const __m512 half = _mm512_mul_ps(v, _mm512_set1_ps(0.5f));
    // half·erf + half equals 0.5·v·(1 + erf), with a single rounding for the multiply and add.
    return _mm512_fmadd_ps(half, erf, half);
}

// The same in eight lanes, with a true division (AVX2's reciprocal estimate has 12 bits).
__attribute__((target("avx2,fma"))) inline __m256 geluOf(__m256 v)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 u = _mm256_mul_ps(v, _mm256_set1_ps(kInverseSqrt2));
    // -0.0f has the sign bit set and nothing else, so andnot with it gives the absolute value, and
    // the same mask later moves u's sign onto the result.
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(signBit, u);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(a, _mm256_set1_ps(kErfScale), one));
    __m256 p = _mm256_set1_ps(kErfCoefficients[0]);
    for (int i = 1; i < 5; ++i) p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfCoefficients[i]));
    const __m256 gaussian = exponentialOf(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), a), a));
    const __m256 magnitude = _mm256_fnmadd_ps(_mm256_mul_ps(p, t), gaussian, one); // erf(|u|)
    const __m256 erf = _mm256_xor_ps(magnitude, _mm256_and_ps(signBit, u));
    const __m256 half = _mm256_mul_ps(v, _mm256_set1_ps(0.5f));
    return _mm256_fmadd_ps(half, erf, half);
}

__attribute__((target("avx512f"))) void geluAvx512(float* x, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(x + i, geluOf(_mm512_loadu_ps(x + i)));
    // Both the load and the store are masked, so elements past count are neither read nor changed.
    // With count = 20, one full vector is followed by four lanes.
    if (i < count) {
        const __mmask16 lanes = tailMask(count - i);
        _mm512_mask_storeu_ps(x + i, lanes, geluOf(_mm512_maskz_loadu_ps(lanes, x + i)));
    }
}
__attribute__((target("avx2,fma"))) void geluAvx2(float* x, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(x + i, geluOf(_mm256_loadu_ps(x + i)));
    // Up to seven elements remain and take the scalar formula; a count of zero does nothing.
    geluLoop(x + i, count - i);
}
void geluGeneric(float* x, std::size_t count)
{
    geluLoop(x, count);
}

__attribute__((target("avx512f"))) void layerNormAvx512(const float* x, std::size_t dim, const float* gamma,
                                                        const float* beta, float* y)
{
    // The shared loop is always inlined, so it is compiled again here with this function's
    // instructions. As an ordinary call it would run the code built for the baseline target.
    layerNormLoop(x, dim, gamma, beta, y);
}
__attribute__((target("avx2,fma"))) void layerNormAvx2(const float* x, std::size_t dim, const float* gamma,
                                                       const float* beta, float* y)
{
    layerNormLoop(x, dim, gamma, beta, y);
}
void layerNormGeneric(const float* x, std::size_t dim, const float* gamma, const float* beta, float* y)
{
    layerNormLoop(x, dim, gamma, beta, y);
}

// The largest of x[0, count), NaN skipped: max answers its second operand, the lanes so far,
// when the element is NaN.
__attribute__((target("avx512f"))) float maximumAvx512(const float* x, std::size_t count)
{
    __m512 lanes = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    // The order of the operands matters: with them swapped, a NaN element would replace the
    // maximum held in its lane.
    for (; i + 16 <= count; i += 16) lanes = _mm512_maskz_max_ps(0xFFFF, _mm512_loadu_ps(x + i), lanes);
    float values[16];
    _mm512_storeu_ps(values, lanes);
    // The inner call reduces the sixteen lanes and the outer one carries that value on through the
    // tail. An empty range stays at negative infinity.
    return maximumOf(x + i, count - i, maximumOf(values, 16));
}
__attribute__((target("avx2,fma"))) float maximumAvx2(const float* x, std::size_t count)
{
    __m256 lanes = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) lanes = _mm256_max_ps(_mm256_loadu_ps(x + i), lanes);
    float values[8];
    _mm256_storeu_ps(values, lanes);
    return maximumOf(x + i, count - i, maximumOf(values, 8));
}
float maximumGeneric(const float* x, std::size_t count)
{
    return maximumOf(x, count);
}

// One pass: each exponential is stored and summed while in a register.
__attribute__((target("avx512f"))) float exponentiateAvx512(float* x, std::size_t count, float scale, float offset)
{
    const __m512 factor = _mm512_set1_ps(scale);
    const __m512 shift = _mm512_set1_ps(offset);
    __m512 sum = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 e = exponentialOf(_mm512_fmsub_ps(_mm512_loadu_ps(x + i), factor, shift));
        _mm512_storeu_ps(x + i, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (i < count) {
        const __mmask16 lanes = tailMask(count - i);
        // The lanes beyond the tail come back as zero, so adding the whole vector to the sum is
        // right; the store still needs the mask to leave the memory after x alone.
        const __m512 e = tailExponentials(x + i, lanes, factor, shift);
        _mm512_mask_storeu_ps(x + i, lanes, e);
        sum = _mm512_add_ps(sum, e);
    }
    return sumOfLanes(sum);
}
__attribute__((target("avx2,fma"))) float exponentiateAvx2(float* x, std::size_t count, float scale, float offset)
{
    const __m256 factor = _mm256_set1_ps(scale);
    const __m256 shift = _mm256_set1_ps(offset);
    __m256 sum = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 e = exponentialOf(_mm256_fmsub_ps(_mm256_loadu_ps(x + i), factor, shift));
        _mm256_storeu_ps(x + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    // The vector sum covers the whole blocks, and the scalar loop writes the last few exponentials
    // and returns their share of the sum.
    return sumOfLanes(sum) + exponentiateLoop(x + i, count - i, scale, offset);
}
float exponentiateGeneric(float* x, std::size_t count, float scale, float offset)
{
    return exponentiateLoop(x, count, scale, offset);
}

__attribute__((target("avx512f"))) float softmaxNumeratorsAvx512(float* x, std::size_t count)
{
    // The maximum is an argument, so it is complete before the call starts to overwrite x.
    return exponentiateAvx512(x, count, 1.0f, maximumAvx512(x, count));
}
__attribute__((target("avx2,fma"))) float softmaxNumeratorsAvx2(float* x, std::size_t count)
{
    return exponentiateAvx2(x, count, 1.0f, maximumAvx2(x, count));
}
float softmaxNumeratorsGeneric(float* x, std::size_t count)
{
    return softmaxNumeratorsLoop(x, count);
}

__attribute__((target("avx512f"))) void softmaxAvx512(float* x, std::size_t cols, float scale)
{
    // Runs from the inside out: maximum, exponentials with their sum, division. max · scale is the
    // largest scaled value only while scale is not negative. For {2, 4} with scale 0.5 the offset
    // is 2, the exponentials are about 0.368 and 1, and the row becomes about {0.269, 0.731}.
    divideBy(x, cols, exponentiateAvx512(x, cols, scale, maximumAvx512(x, cols) * scale));
}
__attribute__((target("avx2,fma"))) void softmaxAvx2(float* x, std::size_t cols, float scale)
{
    divideBy(x, cols, exponentiateAvx2(x, cols, scale, maximumAvx2(x, cols) * scale));
}
void softmaxGeneric(float* x, std::size_t cols, float scale)
{
    divideBy(x, cols, exponentiateLoop(x, cols, scale, maximumOf(x, cols) * scale));
}

// The exponentials leave as bfloat16 pairs, ready for a product, without a float32 copy.
__attribute__((target("avx512f,avx512bf16"))) float softmaxNumeratorPairsAvx512(const float* x, std::size_t count,
                                                                                std::uint32_t* pairs)
{
    // The whole blocks need no scaling; this is here because tailExponentials takes a scale.
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 shift = _mm512_set1_ps(maximumAvx512(x, count));
    __m512 sum = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 e = exponentialOf(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift));
        // The sum is taken from the float32 values before they are rounded to bfloat16, so the
        // denominator doesn't collect the rounding errors of the stored numerators.
        sum = _mm512_add_ps(sum, e);
        const __m256bh rounded = _mm512_cvtneps_pbh(e);
        // Sixteen bfloat16 values fill eight 32-bit pairs, hence the index i / 2. Here i is a
        // multiple of 16, so no pair is split between two steps.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + i / 2), reinterpret_cast<const __m256i&>(rounded));
    }
    if (i < count) {
        const __m512 e = tailExponentials(x + i, tailMask(count - i), one, shift);
        sum = _mm512_add_ps(sum, e);
        const __m256bh rounded = _mm512_cvtneps_pbh(e);
        // Copies whole pairs, rounding an odd count up: 3 elements take (3 + 1) / 2 = 2 pairs, or
        // 8 bytes. The missing partner is zero because the tail's unused lanes were cleared.
        // `pairs` therefore needs room for (count + 1) / 2 entries.
        std::memcpy(pairs + i / 2, &rounded, (count - i + 1) / 2 * sizeof(std::uint32_t));
    }
    return sumOfLanes(sum);
}

__attribute__((target("avx512f"))) void matrixVectorAvx512(const float* a, std::size_t ld, std::size_t rows,
                                                           std::size_t cols, const float* x, float alpha, float* y)
{
    matrixVectorLoop(a, ld, rows, cols, x, alpha, y);
}
__attribute__((target("avx2,fma"))) void matrixVectorAvx2(const float* a, std::size_t ld, std::size_t rows,
                                                          std::size_t cols, const float* x, float alpha, float* y)
{
    matrixVectorLoop(a, ld, rows, cols, x, alpha, y);
}
void matrixVectorGeneric(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* x,
                         float alpha, float* y)
{
    matrixVectorLoop(a, ld, rows, cols, x, alpha, y);
}

__attribute__((target("avx512f"))) void transposedAvx512(const float* a, std::size_t ld, std::size_t rows,
                                                         std::size_t cols, const float* weights, float* y)
{
    transposedMatrixVectorLoop(a, ld, rows, cols, weights, y);
}
__attribute__((target("avx2,fma"))) void transposedAvx2(const float* a, std::size_t ld, std::size_t rows,
                                                        std::size_t cols, const float* weights, float* y)
{
    transposedMatrixVectorLoop(a, ld, rows, cols, weights, y);
}
void transposedGeneric(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* weights,
                       float* y)
{
    transposedMatrixVectorLoop(a, ld, rows, cols, weights, y);
}

// Sixteen float16 values from `at` as float32.
__attribute__((target("avx512f"))) inline __m512 widened(const Float16* at)
{
    return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// Float16 weights widened in registers on their way to the multiply-adds, so a product reads
// each weight once, at two bytes, and writes nothing but its outputs. Row after row, each row
// front to back: one sequential stream is what the hardware prefetchers follow best (several
// rows in step, sharing loads of x, read the short rows of a decoder at a third of the speed).
__attribute__((target("avx512f"))) void halfMatrixVectorAvx512(const Float16* a, std::size_t ld, std::size_t rows,
                                                               std::size_t cols, const float* x, float* y)
{
    for (std::size_t r = 0; r < rows; ++r) {
        const Float16* row = a + r * ld;
        __m512 sum = _mm512_setzero_ps();
        std::size_t i = 0;
        for (; i + 16 <= cols; i += 16) {
            sum = _mm512_fmadd_ps(widened(row + i), _mm512_loadu_ps(x + i), sum);
        }
        float total = sumOfLanes(sum);
        // Fewer than 16 weights are left, and each is widened on its own so that nothing past the
        // row is read.
        for (; i < cols; ++i) total += row[i].toFloat() * x[i];
        y[r] = total;
    }
}

// Eight float16 values from `at` as float32.
__attribute__((target("avx2,f16c"))) inline __m256 widenedEight(const Float16* at)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

__attribute__((target("avx2,fma,f16c"))) void halfMatrixVectorAvx2(const Float16* a, std::size_t ld, std::size_t rows,
                                                                   std::size_t cols, const float* x, float* y)
{
    for (std::size_t r = 0; r < rows; ++r) {
        const Float16* row = a + r * ld;
        // Two chains of multiply-adds, so each step covers as many weights as AVX-512's one.
        __m256 sums[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        std::size_t i = 0;
        for (; i + 16 <= cols; i += 16) {
            sums[0] = _mm256_fmadd_ps(widenedEight(row + i), _mm256_loadu_ps(x + i), sums[0]);
            sums[1] = _mm256_fmadd_ps(widenedEight(row + i + 8), _mm256_loadu_ps(x + i + 8), sums[1]);
        }
        // After the steps of 16, at most one whole group of eight can remain, so a test is enough.
        // With 45 columns, two steps cover 0 to 31, this covers 32 to 39 and the scalar loop takes
        // the last five.
        if (i + 8 <= cols) {
            sums[0] = _mm256_fmadd_ps(widenedEight(row + i), _mm256_loadu_ps(x + i), sums[0]);
            i += 8;
        }
        float total = sumOfLanes(_mm256_add_ps(sums[0], sums[1]));
        for (; i < cols; ++i) total += row[i].toFloat() * x[i];
        y[r] = total;
    }
}

// The transposed product's columns from `first` on, one by one: what is left after the last
// whole vector.
void halfTransposedColumnsFrom(const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols,
                               const float* weights, float* y, std::size_t first)
{
    // Each column is a strided walk over every row, which is slow on long matrices, but the vector
    // callers leave fewer than 16 columns (AVX-512) or 8 (AVX2) to it.
    for (std::size_t c = first; c < cols; ++c) {
        float sum = 0.0f;
        for (std::size_t r = 0; r < rows; ++r) sum += weights[r] * a[r * ld + c].toFloat();
        y[c] = sum;
    }
}

// The float32 loop's blocks of columns, four vectors summed in registers over every row, each
// element widened as it is loaded; the columns after the last whole vector one by one.
__attribute__((target("avx512f"))) void halfTransposedAvx512(const Float16* a, std::size_t ld, std::size_t rows,
                                                             std::size_t cols, const float* weights, float* y)
{
    std::size_t c = 0;
    // With 150 columns, two blocks cover 0 to 127, the single-vector loop covers 128 to 143 and
    // the last six go one by one.
    for (; c + kColumnBlock <= cols; c += kColumnBlock) {
        __m512 sums[kColumnBlock / kLanes] = {};
        for (std::size_t r = 0; r < rows; ++r) {
            const __m512 w = _mm512_set1_ps(weights[r]);
            const Float16* row = a + r * ld + c;
#pragma GCC unroll 4
            // With the loop unrolled over its fixed four steps, each sum can stay in its own
            // register for the whole walk down the rows.
            for (std::size_t v = 0; v < kColumnBlock / kLanes; ++v) {
                sums[v] = _mm512_fmadd_ps(w, widened(row + v * kLanes), sums[v]);
            }
        }
        for (std::size_t v = 0; v < kColumnBlock / kLanes; ++v) _mm512_storeu_ps(y + c + v * kLanes, sums[v]);
    }
    for (; c + kLanes <= cols; c += kLanes) {
        __m512 sum = _mm512_setzero_ps();
        for (std::size_t r = 0; r < rows; ++r)
            sum = _mm512_fmadd_ps(_mm512_set1_ps(weights[r]), widened(a + r * ld + c), sum);
        _mm512_storeu_ps(y + c, sum);
    }
    halfTransposedColumnsFrom(a, ld, rows, cols, weights, y, c);
}

// halfTransposedAvx512's blocks with eight lanes: eight vectors of sums stay in registers.
__attribute__((target("avx2,fma,f16c"))) void halfTransposedAvx2(const Float16* a, std::size_t ld, std::size_t rows,
                                                                 std::size_t cols, const float* weights, float* y)
{
    constexpr std::size_t kEight = 8;
    std::size_t c = 0;
    for (; c + kColumnBlock <= cols; c += kColumnBlock) {
        __m256 sums[kColumnBlock / kEight] = {};
        for (std::size_t r = 0; r < rows; ++r) {
            const __m256 w = _mm256_set1_ps(weights[r]);
            const Float16* row = a + r * ld + c;
#pragma GCC unroll 8
            for (std::size_t v = 0; v < kColumnBlock / kEight; ++v) {
                sums[v] = _mm256_fmadd_ps(w, widenedEight(row + v * kEight), sums[v]);
            }
        }
        for (std::size_t v = 0; v < kColumnBlock / kEight; ++v) _mm256_storeu_ps(y + c + v * kEight, sums[v]);
    }
    // Up to seven vectors of eight can remain here, against three of sixteen in the AVX-512
    // version; each costs a further walk over the rows.
    for (; c + kEight <= cols; c += kEight) {
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t r = 0; r < rows; ++r)
            sum = _mm256_fmadd_ps(_mm256_set1_ps(weights[r]), widenedEight(a + r * ld + c), sum);
        _mm256_storeu_ps(y + c, sum);
    }
    halfTransposedColumnsFrom(a, ld, rows, cols, weights, y, c);
}

// Without vector widening, rows are widened a stretch at a time into a buffer on the stack.
constexpr std::size_t kWidenedColumns = 512;
// Matches the group of four that matrixVectorLoop handles at once. With 512 columns the buffer
// holds 2048 floats, or 8 KiB of stack.
constexpr std::size_t kWidenedRows = 4;

void halfMatrixVectorGeneric(const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* x,
                             float* y)
{
    float widened[kWidenedRows * kWidenedColumns]; // [kWidenedRows, kWidenedColumns]
    for (std::size_t r = 0; r < rows; r += kWidenedRows) {
        const std::size_t count = std::min(kWidenedRows, rows - r);
        float sums[kWidenedRows] = {};
        // A row is the sum of its stretches: 1200 columns are taken as 512, 512 and 176. The sums
        // are reset for each group of rows and carried across its stretches.
        for (std::size_t c = 0; c < cols; c += kWidenedColumns) {
            const std::size_t length = std::min(kWidenedColumns, cols - c);
            for (std::size_t i = 0; i < count; ++i) {
                float16::toFloat(a + (r + i) * ld + c, widened + i * kWidenedColumns, length);
            }
            float parts[kWidenedRows];
            // The buffer's rows always lie kWidenedColumns apart, even when the last stretch is
            // shorter, so that is the stride and `length` the column count.
            matrixVectorGeneric(widened, kWidenedColumns, count, length, x + c, 1.0f, parts);
            for (std::size_t i = 0; i < count; ++i) sums[i] += parts[i];
        }
        std::copy(sums, sums + count, y + r);
    }
}

// Rows are summed a few at a time, each group widened into the buffer first.
void halfTransposedGeneric(const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* weights,
                           float* y)
{
    float widened[kWidenedRows * kWidenedColumns]; // [kWidenedRows, kWidenedColumns]
    float part[kWidenedColumns];
    // Each group of rows adds its part to y, so y must start at zero.
    std::fill(y, y + cols, 0.0f);
    for (std::size_t c = 0; c < cols; c += kWidenedColumns) {
        const std::size_t length = std::min(kWidenedColumns, cols - c);
        for (std::size_t r = 0; r < rows; r += kWidenedRows) {
            const std::size_t count = std::min(kWidenedRows, rows - r);
            for (std::size_t i = 0; i < count; ++i) {
                float16::toFloat(a + (r + i) * ld + c, widened + i * kWidenedColumns, length);
            }
            // `part` is overwritten on each call and needs no clearing. The weights advance with r
            // so that they stay paired with the widened rows.
            transposedGeneric(widened, kWidenedColumns, count, length, weights + r, part);
            for (std::size_t i = 0; i < length; ++i) y[c + i] += part[i];
        }
    }
}

// Calls the variant compiled for `kernel`'s instructions, and counts its level.
template <auto wide, auto medium, auto narrow, typename... Arguments>
auto onKernel(ProductKernel kernel, Arguments... arguments)
{
    // Counted here, so every product or row that goes through the dispatcher counts once,
    // including each row of a multi-row softmax or normalisation.
    countVectorPath(levelOf(kernel));
    switch (kernel) {
    case ProductKernel::avx512:
        return wide(arguments...);
    case ProductKernel::avx2:
        return medium(arguments...);
    case ProductKernel::portable:
        break;
    }
    // Portable leaves the switch to arrive here, so the function returns on every path. The three
    // variants must have the same return type, because auto deduces only one.
    return narrow(arguments...);
}

// Calls the variant compiled for the widest vectors this CPU has.
template <auto wide, auto medium, auto narrow, typename... Arguments>
auto onWidestVectors(Arguments... arguments)
{
    return onKernel<wide, medium, narrow>(fastestProductKernel(), arguments...);
}

void geluRange(float* x, std::size_t count)
{
    return onWidestVectors<geluAvx512, geluAvx2, geluGeneric>(x, count);
}

void softmaxRow(float* x, std::size_t cols, float scale)
{
    return onWidestVectors<softmaxAvx512, softmaxAvx2, softmaxGeneric>(x, cols, scale);
}

void layerNormRow(const float* x, std::size_t dim, const float* gamma, const float* beta, float* y)
{
    return onWidestVectors<layerNormAvx512, layerNormAvx2, layerNormGeneric>(x, dim, gamma, beta, y);
}

// The grain, in elements, that gelu and layerNorm pass to the worker pool; layerNorm converts it
// to rows.
constexpr std::size_t kElementsPerThread = 1 << 16;
constexpr std::size_t kWeightsPerTask = 1 << 15;

// Rows [first, first + count) of one projection.
void projectRows(const float* x, std::size_t in, const Projection& p, std::size_t first, std::size_t count)
{
    // The weights are moved on to row `first`, so y and the bias must be indexed from `first` too.
    // Exactly one of the two products runs, chosen by whether the rows have a float16 pointer.
    const WeightRows rows = p.weight.from(first, in);
    if (rows.half != nullptr) {
        halfMatrixVector(fastestProductKernel(), rows.half, in, count, in, x, p.y + first);
    } else {
        matrixVector(rows.single, in, count, in, x, 1.0f, p.y + first);
    }
    // The product has already overwritten these outputs, so the bias is added afterwards; a null
    // bias means there is none.
    if (p.bias != nullptr) {
        for (std::size_t r = first; r < first + count; ++r) p.y[r] += p.bias[r];
    }
}

} // namespace

void linearVector(const float* x, std::size_t in, std::initializer_list<Projection> projections)
{
    // Output rows of all matrices in one range, split so every core streams its share of the
    // weights.
    std::size_t total = 0;
    for (const auto& projection : projections) total += projection.out;
    // Rows per task, from a target number of weights: 1280 inputs give 32768 / 1280 = 25 rows. At
    // least 16 rows are asked for when rows are long, and the inner maximum avoids a division by
    // zero for empty inputs.
    const std::size_t grain = std::max<std::size_t>(16, kWeightsPerTask / std::max<std::size_t>(in, 1));
    WorkerPool::shared().parallelFor(total, grain, [&](std::size_t begin, std::size_t end) {
        std::size_t offset = 0;
        for (const auto& p : projections) {
            // Intersects the task's range with this projection's rows in the joint numbering. With
            // three projections of 100 rows, the range [80, 150) takes rows 80 to 99 of the first,
            // 0 to 49 of the second and none of the third. Tasks write disjoint rows, so they need
            // no lock as long as the outputs don't overlap.
            const std::size_t first = std::max(begin, offset);
            const std::size_t last = std::min(end, offset + p.out);
            if (first < last) projectRows(x, in, p, first - offset, last - first);
            offset += p.out;
        }
    });
}

void layerNorm(const float* x, std::size_t rows, std::size_t dim, const float* gamma, const float* beta, float* y)
{
    // The grain is in whole rows, since a row's mean and variance need all its values: dim = 1280
    // gives 65536 / 1280 = 51 rows, and rows longer than the element grain go one at a time.
    WorkerPool::shared().parallelFor(rows, std::max<std::size_t>(1, kElementsPerThread / std::max<std::size_t>(dim, 1)),
                                     [&](std::size_t begin, std::size_t end) {
                                         layerNormInline(x + begin * dim, end - begin, dim, gamma, beta,
                                                         y + begin * dim);
                                     });
}

// The same work on the calling thread, row by row; the parallel version above runs this on each of
// its ranges.
void layerNormInline(const float* x, std::size_t rows, std::size_t dim, const float* gamma, const float* beta, float* y)
{
    for (std::size_t r = 0; r < rows; ++r) layerNormRow(x + r * dim, dim, gamma, beta, y + r * dim);
}

void gelu(float* x, std::size_t count)
{
    // Each element depends on itself alone, so the range may be cut anywhere.
    WorkerPool::shared().parallelFor(count, kElementsPerThread,
                                     [&](std::size_t begin, std::size_t end) { geluRange(x + begin, end - begin); });
}

void geluInline(float* x, std::size_t count)
{
    geluRange(x, count);
}

void matrixVector(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* x, float alpha,
                  float* y)
{
    // Computes y = alpha · a · x on the calling thread; linearVector does its splitting over
    // threads before it gets here.
    return onWidestVectors<matrixVectorAvx512, matrixVectorAvx2, matrixVectorGeneric>(a, ld, rows, cols, x, alpha, y);
}

void halfMatrixVector(ProductKernel kernel, const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols,
                      const float* x, float* y)
{
    // The kernel is the caller's choice here, and running instructions the processor lacks would
    // end the process, so it is checked first. The functions that pick the fastest kernel
    // themselves need no such test.
    if (!canRun(kernel)) {
        throw std::invalid_argument("half matrix-vector product: a kernel this processor cannot run");
    }
    return onKernel<halfMatrixVectorAvx512, halfMatrixVectorAvx2, halfMatrixVectorGeneric>(kernel, a, ld, rows,
                                                                                                 cols, x, y);
}

void transposedMatrixVector(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* weights,
                            float* y)
{
    // y is written while `weights` is still being read for later columns, so the two must not
    // overlap.
    return onWidestVectors<transposedAvx512, transposedAvx2, transposedGeneric>(a, ld, rows, cols, weights, y);
}

void halfTransposedMatrixVector(const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols,
                                const float* weights, float* y)
{
    return onWidestVectors<halfTransposedAvx512, halfTransposedAvx2, halfTransposedGeneric>(a, ld, rows, cols,
                                                                                               weights, y);
}

float exponentiate(float* x, std::size_t count, float offset)
{
    // The caller chooses the offset. When one offset, such as the largest value over several
    // stretches, is used for all of them, their returned sums can be added into one denominator.
    return onWidestVectors<exponentiateAvx512, exponentiateAvx2, exponentiateGeneric>(x, count, 1.0f, offset);
}

float largest(const float* x, std::size_t count)
{
    return onWidestVectors<maximumAvx512, maximumAvx2, maximumGeneric>(x, count);
}

float softmaxNumeratorPairs(const float* x, std::size_t count, std::uint32_t* pairs)
{
    if (!canRunBFloat16()) {
        throw std::invalid_argument("softmax numerator pairs: no bfloat16 conversion on this processor");
    }
    // This path has a single variant and bypasses the dispatcher, so it counts itself.
    countVectorPath(VectorLevel::avx512BFloat16);
    return softmaxNumeratorPairsAvx512(x, count, pairs);
}

float softmaxNumerators(float* x, std::size_t count)
{
    // Leaves x undivided and returns the sum; the values become a softmax only after the caller
    // divides by it.
    return onWidestVectors<softmaxNumeratorsAvx512, softmaxNumeratorsAvx2, softmaxNumeratorsGeneric>(x, count);
}

void softmaxRowsInline(float* x, std::size_t rows, std::size_t cols, float scale)
{
    // Rows lie back to back with no separate stride, and each is normalised on its own.
    for (std::size_t r = 0; r < rows; ++r) softmaxRow(x + r * cols, cols, scale);
}

} // namespace platform::whisper
