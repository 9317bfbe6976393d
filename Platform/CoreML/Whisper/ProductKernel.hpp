#pragma once

#include <cstddef>

namespace platform::whisper {

// The block of a matrix product that a micro-kernel keeps in registers: kTileRows rows of the
// input against kTileColumns outputs.
inline constexpr std::size_t kTileRows = 12;
inline constexpr std::size_t kTileColumns = 32;

// The micro-kernels, one per instruction set.
enum class ProductKernel { avx512, avx2, portable };

// The widest kernel this processor runs, found once from its features.
ProductKernel fastestProductKernel();
bool canRun(ProductKernel kernel);

// tile[r][c] = Σ_k a[k][r] · b[k][c] for r < kTileRows, c < kTileColumns, k < depth: `a` is
// packed [depth][kTileRows], `b` [depth][kTileColumns] and `tile` [kTileRows][kTileColumns],
// overwritten. The caller must only pass a kernel for which canRun() holds.
void multiplyTile(ProductKernel kernel, const float* a, const float* b, std::size_t depth, float* tile);

} // namespace platform::whisper
