#pragma once

#include "Platform/Foundation/Float16.hpp"
#include "Platform/Foundation/VectorLevel.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::whisper {

// The block of a matrix product that a micro-kernel keeps in registers: kTileRows rows of the
// input against kTileColumns outputs.
inline constexpr std::size_t kTileRows = 12;
inline constexpr std::size_t kTileColumns = 32;

// The micro-kernels, one per instruction set.
enum class ProductKernel { avx512, avx2, portable };

// The widest kernel the level in use (vectorLevel()) runs, and whether it runs `kernel`.
ProductKernel fastestProductKernel();
bool canRun(ProductKernel kernel);
// The level whose instructions `kernel` is written for.
VectorLevel levelOf(ProductKernel kernel);

// Each routine below counts the level of the code it runs (countVectorPath).

// c[r·stride + j] = Σ_k a[r·aStride + k] · b[k][j] for r < kTileRows, j < kTileColumns,
// k < depth, added to what c holds when `accumulate`: `a` holds the tile's rows, aStride apart,
// `b` is packed [depth][kTileColumns]. The caller must only pass a kernel for which canRun()
// holds.
void multiplyTile(ProductKernel kernel, const float* a, std::size_t aStride, const float* b, std::size_t depth,
                  float* c, std::size_t stride, bool accumulate);
// The same with `b` float16, widened exactly as read; avx512 only.
void multiplyHalfTile(const float* a, std::size_t aStride, const Float16* b, std::size_t depth, float* c,
                      std::size_t stride, bool accumulate);
// The same over bfloat16 pairs (bfloat16Pair), each element two neighbouring steps of the
// depth: `a` row by row, [kTileRows][aStride] of which the first `pairs` of each row count, `b`
// [pairs][kTileColumns]. Only where canRunBFloat16() holds.
void multiplyPairedTile(const std::uint32_t* a, std::size_t aStride, const std::uint32_t* b, std::size_t pairs,
                        float* c, std::size_t stride, bool accumulate);
// source[0, length) as ⌈length / 2⌉ bfloat16 pairs, the element past an odd length zero, rounded
// as bfloat16Pair does except that the processor's conversion takes subnormal values as zero.
// Only where canRunBFloat16() holds.
void pairUp(const float* source, std::size_t length, std::uint32_t* pairs);
// pairs[j] = the pair (low[j], high[j]) for j < count, rounded as pairUp rounds. Only where
// canRunBFloat16() holds.
void pairAcross(const float* low, const float* high, std::size_t count, std::uint32_t* pairs);

} // namespace platform::whisper
