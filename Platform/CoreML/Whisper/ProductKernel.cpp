/*
 * Multiplies one 12 × 32 tile of a matrix product with AVX-512, AVX2 or plain C++ code, and rounds
 * floats into the bfloat16 pairs that one of the AVX-512 forms consumes. The kernels share one
 * course: take the starting sums from c or zero, add one step of the packed panel after another,
 * and write the sums back when the depth is done. The exported functions count the vector path and
 * then forward to the code for their level. Vector instructions are enabled per function through
 * target attributes, so a caller has to pick a kernel the processor can run.
 */
#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/Foundation/VectorPathCount.hpp"

#include <immintrin.h>

#include <cstring>

namespace platform::whisper {

namespace {

static_assert(kTileRows == 12 && kTileColumns == 32, "the kernels below are written for 12 × 32 tiles");

// Every lane of a zero-masked conversion: the plain forms start from an undefined register,
// which g++ 12 reports.
constexpr __mmask16 kAllLanes = 0xFFFF;

// A tile's sums in registers: two vectors of sixteen per row.
using TileSums = __m512[kTileRows][2];

// The sums start from what c holds when `accumulate`, else from zero.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void startTile(TileSums& sums, const float* c,
                                                                                std::size_t stride, bool accumulate)
{
#pragma GCC unroll 12
    for (std::size_t r = 0; r < kTileRows; ++r) {
        sums[r][0] = accumulate ? _mm512_loadu_ps(c + r * stride) : _mm512_setzero_ps();
        sums[r][1] = accumulate ? _mm512_loadu_ps(c + r * stride + 16) : _mm512_setzero_ps();
    }
}

// Overwrites the full 12 × 32 block, because startTile has already taken c's old values into the
// sums. Each row of c therefore needs 32 writable floats, even where a caller wants fewer.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void storeTile(const TileSums& sums, float* c,
                                                                                std::size_t stride)
{
#pragma GCC unroll 12
    for (std::size_t r = 0; r < kTileRows; ++r) {
        _mm512_storeu_ps(c + r * stride, sums[r][0]);
        _mm512_storeu_ps(c + r * stride + 16, sums[r][1]);
    }
}

// Sixteen columns of a panel's step as float32: float16 panels are widened exactly as loaded.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 loadColumns(const float* b)
{
    return _mm512_loadu_ps(b);
}

[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 loadColumns(const Float16* b)
{
    // Reads sixteen halves, 32 bytes, and yields 64 bytes of floats. This overload lets one kernel
    // template serve both panel types.
    return _mm512_maskz_cvtph_ps(kAllLanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// 24 of the 32 vector registers accumulate; each step loads two vectors of b and broadcasts
// twelve scalars of a, one from each row, straight into the multiply-adds.
template <typename Element>
__attribute__((target("avx512f"))) void tileAvx512(const float* a, std::size_t aStride, const Element* b,
                                                   std::size_t depth, float* c, std::size_t stride, bool accumulate)
{
    TileSums sums;
    startTile(sums, c, stride, accumulate);
    // A depth of zero skips the loop, so c is rewritten unchanged when accumulating and cleared
    // otherwise.
    for (std::size_t k = 0; k < depth; ++k) {
        const __m512 left = loadColumns(b);
        const __m512 right = loadColumns(b + 16);
#pragma GCC unroll 12
        for (std::size_t r = 0; r < kTileRows; ++r) {
            const __m512 scalar = _mm512_set1_ps(a[r * aStride + k]);
            // Product and sum are fused and round once, so the last bits can differ from a
            // separate multiply and add.
            sums[r][0] = _mm512_fmadd_ps(scalar, left, sums[r][0]);
            sums[r][1] = _mm512_fmadd_ps(scalar, right, sums[r][1]);
        }
        b += kTileColumns;
    }
    storeTile(sums, c, stride);
}

// The float32 kernel's shape over pairs: each dot product multiplies a pair of a by a pair of b
// in every lane and adds both products, so a step covers two of the depth. The rows of a are
// twelve streams, each read in order.
__attribute__((target("avx512f,avx512bf16"))) void pairedTileAvx512(const std::uint32_t* a, std::size_t aStride,
                                                                    const std::uint32_t* b, std::size_t pairs, float* c,
                                                                    std::size_t stride, bool accumulate)
{
    TileSums sums;
    startTile(sums, c, stride, accumulate);
    // An odd depth needs no extra step: a depth of 7 is 4 pairs, and the zeros that pad the last
    // one add a zero product.
    for (std::size_t k = 0; k < pairs; ++k) {
        const auto left = reinterpret_cast<__m512bh>(_mm512_loadu_si512(b));
        const auto right = reinterpret_cast<__m512bh>(_mm512_loadu_si512(b + 16));
#pragma GCC unroll 12
        for (std::size_t r = 0; r < kTileRows; ++r) {
            int pair;
            // _mm512_set1_epi32 takes a signed int, so the 32 bits are copied unchanged rather
            // than converted, and both bfloat16 halves reach every lane together.
            std::memcpy(&pair, a + r * aStride + k, sizeof pair);
            const auto scalar = reinterpret_cast<__m512bh>(_mm512_set1_epi32(pair));
            // Each lane adds low × low plus high × high: a pair (2, 3) against (10, 100) adds 20 +
            // 300 = 320. Both operands must therefore pair up the same two depth steps in the same
            // order.
            sums[r][0] = _mm512_dpbf16_ps(sums[r][0], scalar, left);
            sums[r][1] = _mm512_dpbf16_ps(sums[r][1], scalar, right);
        }
        // One pair per column, so this moves past two steps of the depth at once.
        b += kTileColumns;
    }
    storeTile(sums, c, stride);
}

// Sixteen floats at a time become eight pairs in order: the first of each pair in the low half.
__attribute__((target("avx512f,avx512bf16"))) void pairUpAvx512(const float* source, std::size_t length,
                                                                std::uint32_t* pairs)
{
    // A length of 19 splits like this: elements 0 to 15 go by vector into pairs 0 to 7, elements
    // 16 and 17 into pair 8, and element 18 with a zero into pair 9.
    std::size_t k = 0;
    for (; k + 16 <= length; k += 16) {
        const __m256bh rounded = _mm512_cvtneps_pbh(_mm512_loadu_ps(source + k));
        // The lanes are stored as raw bits. The processor is little-endian, so the earlier of two
        // neighbouring values lands in the low half of the 32-bit pair.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + k / 2), reinterpret_cast<const __m256i&>(rounded));
    }
    for (; k + 1 < length; k += 2) pairs[k / 2] = bfloat16Pair(source[k], source[k + 1]);
    if (k < length) pairs[k / 2] = bfloat16Pair(source[k], 0.0f);
}

// Sixteen pairs at a time: each half rounded by the processor, widened to its 32-bit lane.
__attribute__((target("avx512f,avx512bf16"))) void pairAcrossAvx512(const float* low, const float* high,
                                                                    std::size_t count, std::uint32_t* pairs)
{
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m256bh first = _mm512_cvtneps_pbh(_mm512_loadu_ps(low + j));
        const __m256bh second = _mm512_cvtneps_pbh(_mm512_loadu_ps(high + j));
        const __m512i lowHalves = _mm512_maskz_cvtepu16_epi32(kAllLanes, reinterpret_cast<const __m256i&>(first));
        // The shift moves the second value into the upper 16 bits and clears the lower ones, so
        // the OR below joins halves that share no bits: 0x3F80 and 0x4000 give 0x40003F80.
        const __m512i highHalves = _mm512_maskz_slli_epi32(
            kAllLanes, _mm512_maskz_cvtepu16_epi32(kAllLanes, reinterpret_cast<const __m256i&>(second)), 16);
        _mm512_storeu_si512(pairs + j, _mm512_or_si512(lowHalves, highHalves));
    }
    // Fewer than sixteen pairs remain. There is no odd element to pad as in pairUp, since each
    // pair takes one value from each source.
    for (; j < count; ++j) pairs[j] = bfloat16Pair(low[j], high[j]);
}

// With 16 vector registers a 6 × 16 quarter fits (12 accumulators), so the tile takes four
// passes over the same packed panels, which are still in the first-level cache.
constexpr std::size_t kQuarterRows = kTileRows / 2;
constexpr std::size_t kQuarterColumns = kTileColumns / 2;

// Works on six rows and sixteen columns of panels laid out for the full tile, so the caller places
// a, b and c at the quarter's corner and passes the tile's own strides. Two column vectors and one
// scalar bring the twelve accumulators to fifteen registers.
__attribute__((target("avx2,fma"))) void quarterAvx2(const float* a, std::size_t aStride, const float* b,
                                                     std::size_t depth, float* c, std::size_t stride, bool accumulate)
{
    __m256 sums[kQuarterRows][2];
#pragma GCC unroll 6
    for (std::size_t r = 0; r < kQuarterRows; ++r) {
        sums[r][0] = accumulate ? _mm256_loadu_ps(c + r * stride) : _mm256_setzero_ps();
        sums[r][1] = accumulate ? _mm256_loadu_ps(c + r * stride + 8) : _mm256_setzero_ps();
    }
    for (std::size_t k = 0; k < depth; ++k) {
        const __m256 left = _mm256_loadu_ps(b);
        const __m256 right = _mm256_loadu_ps(b + 8);
#pragma GCC unroll 6
        for (std::size_t r = 0; r < kQuarterRows; ++r) {
            const __m256 scalar = _mm256_broadcast_ss(a + r * aStride + k);
            sums[r][0] = _mm256_fmadd_ps(scalar, left, sums[r][0]);
            sums[r][1] = _mm256_fmadd_ps(scalar, right, sums[r][1]);
        }
        // Steps over the other sixteen columns too, which lie between this quarter's part of one
        // step and the next.
        b += kTileColumns;
    }
#pragma GCC unroll 6
    for (std::size_t r = 0; r < kQuarterRows; ++r) {
        _mm256_storeu_ps(c + r * stride, sums[r][0]);
        _mm256_storeu_ps(c + r * stride + 8, sums[r][1]);
    }
}

void tileAvx2(const float* a, std::size_t aStride, const float* b, std::size_t depth, float* c, std::size_t stride,
              bool accumulate)
{
    // The last quarter, rows 6 and columns 16, starts at a + 6·aStride, b + 16 and c + 6·stride +
    // 16. The quarters write separate parts of c, so each can take `accumulate` as given without
    // counting anything twice.
    for (std::size_t rows = 0; rows < kTileRows; rows += kQuarterRows) {
        for (std::size_t columns = 0; columns < kTileColumns; columns += kQuarterColumns) {
            quarterAvx2(a + rows * aStride, aStride, b + columns, depth, c + rows * stride + columns, stride,
                        accumulate);
        }
    }
}

// The fallback that needs no particular instruction set. Its sums live in a local array, so c is
// read once before the depth loop and written once after it, as in the vector kernels.
void tilePortable(const float* a, std::size_t aStride, const float* b, std::size_t depth, float* c, std::size_t stride,
                  bool accumulate)
{
    float sums[kTileRows][kTileColumns];
    for (std::size_t r = 0; r < kTileRows; ++r) {
        for (std::size_t j = 0; j < kTileColumns; ++j) sums[r][j] = accumulate ? c[r * stride + j] : 0.0f;
    }
    for (std::size_t k = 0; k < depth; ++k) {
        for (std::size_t r = 0; r < kTileRows; ++r) {
            for (std::size_t j = 0; j < kTileColumns; ++j) sums[r][j] += a[r * aStride + k] * b[j];
        }
        b += kTileColumns;
    }
    for (std::size_t r = 0; r < kTileRows; ++r) {
        for (std::size_t j = 0; j < kTileColumns; ++j) c[r * stride + j] = sums[r][j];
    }
}

} // namespace

ProductKernel fastestProductKernel()
{
    // Tried from widest to narrowest, and the first that can run wins; portable is returned
    // without a test as the last resort.
    return canRun(ProductKernel::avx512) ? ProductKernel::avx512
           : canRun(ProductKernel::avx2) ? ProductKernel::avx2
                                         : ProductKernel::portable;
}

bool canRun(ProductKernel kernel)
{
    return vectorLevelReaches(levelOf(kernel));
}

VectorLevel levelOf(ProductKernel kernel)
{
    // There is no default label: portable, and any value outside the enumerators, leaves the
    // switch and gets the portable level.
    switch (kernel) {
    case ProductKernel::avx512:
        return VectorLevel::avx512;
    case ProductKernel::avx2:
        return VectorLevel::avx2;
    case ProductKernel::portable:
        break;
    }
    return VectorLevel::portable;
}

void multiplyTile(ProductKernel kernel, const float* a, std::size_t aStride, const float* b, std::size_t depth,
                  float* c, std::size_t stride, bool accumulate)
{
    // Counted before the dispatch because the vector cases return from inside the switch.
    countVectorPath(levelOf(kernel));
    switch (kernel) {
    case ProductKernel::avx512:
        return tileAvx512(a, aStride, b, depth, c, stride, accumulate);
    case ProductKernel::avx2:
        return tileAvx2(a, aStride, b, depth, c, stride, accumulate);
    case ProductKernel::portable:
        break;
    }
    tilePortable(a, aStride, b, depth, c, stride, accumulate);
}

void multiplyHalfTile(const float* a, std::size_t aStride, const Float16* b, std::size_t depth, float* c,
                      std::size_t stride, bool accumulate)
{
    // Takes no ProductKernel and makes no test, so the caller must already know that AVX-512 is
    // available.
    countVectorPath(VectorLevel::avx512);
    tileAvx512(a, aStride, b, depth, c, stride, accumulate);
}

void multiplyPairedTile(const std::uint32_t* a, std::size_t aStride, const std::uint32_t* b, std::size_t pairs,
                        float* c, std::size_t stride, bool accumulate)
{
    // The bfloat16 instructions are a level of their own that levelOf never returns, so
    // canRun(ProductKernel::avx512) does not show that this can run.
    countVectorPath(VectorLevel::avx512BFloat16);
    pairedTileAvx512(a, aStride, b, pairs, c, stride, accumulate);
}

void pairUp(const float* source, std::size_t length, std::uint32_t* pairs)
{
    // Counts one call whatever the length, even one too short to enter the vector loop.
    countVectorPath(VectorLevel::avx512BFloat16);
    pairUpAvx512(source, length, pairs);
}

void pairAcross(const float* low, const float* high, std::size_t count, std::uint32_t* pairs)
{
    countVectorPath(VectorLevel::avx512BFloat16);
    pairAcrossAvx512(low, high, count, pairs);
}

} // namespace platform::whisper
