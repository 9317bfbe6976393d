#pragma once

#include "Platform/Foundation/Float16.hpp"
#include "Platform/CoreML/Whisper/ProductKernel.hpp"
#include "Platform/CoreML/Whisper/WeightRows.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace platform::whisper {

// The kernels of the Whisper models, spread over WorkerPool::shared(). Each vector routine
// counts the level of the code it runs (countVectorPath).

// What a product does with x · weightᵀ (+ bias): store it in y, store its GELU, or add it to
// what y holds (a residual connection).
enum class LinearOutput { store, gelu, accumulate };

// One matrix of a product: y = x · weightᵀ (+ bias).
struct Projection {
    WeightRows weight; // [out, in]
    const float* bias; // [out] or null
    float* y;          // [rows, out]
    std::size_t out;
};

// Several products over one input vector (rows = 1): a decoder step is a chain of short
// matrix-vector products.
void linearVector(const float* x, std::size_t in, std::initializer_list<Projection> projections);

// On the calling thread only, for use inside a parallel task (OpenBLAS's sgemv takes a global
// lock for its scratch buffer on every call, which serialises the workers of a decoder step):
// y[r] = alpha · Σ_i a[r·ld + i] · x[i] for r < rows, a row-major matrix times a vector;
void matrixVector(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* x, float alpha,
                  float* y);
// The same for a float16 matrix, widened in registers as it is read, with `kernel`'s
// instructions (canRun(kernel) must hold, else std::invalid_argument). Sums are float32.
void halfMatrixVector(ProductKernel kernel, const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols,
                      const float* x, float* y);
// y[i] = Σ_r weights[r] · a[r·ld + i] for i < cols, the transposed product.
void transposedMatrixVector(const float* a, std::size_t ld, std::size_t rows, std::size_t cols, const float* weights,
                            float* y);
// The same for a float16 matrix, widened as it is read; sums are float32.
void halfTransposedMatrixVector(const Float16* a, std::size_t ld, std::size_t rows, std::size_t cols,
                                const float* weights, float* y);

// Normalises each row of x[rows, dim] into y (x and y may alias).
void layerNorm(const float* x, std::size_t rows, std::size_t dim, const float* gamma, const float* beta, float* y);
// The same on the calling thread only (for use inside a parallel task).
void layerNormInline(const float* x, std::size_t rows, std::size_t dim, const float* gamma, const float* beta,
                     float* y);

// Exact-erf GELU to float32 precision, in place.
void gelu(float* x, std::size_t count);
// The same on the calling thread only (for use inside a parallel task).
void geluInline(float* x, std::size_t count);

// The largest of x[0, count), NaN skipped; negative infinity when there is nothing else.
float largest(const float* x, std::size_t count);
// x[i] = exp(x[i] - offset) in place; returns their sum.
float exponentiate(float* x, std::size_t count, float offset);
// x[i] = exp(x[i] - max x) in place; returns their sum: a softmax without its division, for
// callers that divide the (shorter) weighted sum instead.
float softmaxNumerators(float* x, std::size_t count);
// The same numerators of x[0, count) as ⌈count / 2⌉ bfloat16 pairs (bfloat16Pair, the element
// past an odd count zero, subnormal values taken as zero), the operand of a bfloat16 product;
// returns the sum of the numerators before rounding. Throws std::invalid_argument where
// canRunBFloat16() does not hold.
float softmaxNumeratorPairs(const float* x, std::size_t count, std::uint32_t* pairs);

// Row-wise softmax of x[rows, cols] in place, `scale` multiplying the logits first, on the
// calling thread only (for use inside a parallel task).
void softmaxRowsInline(float* x, std::size_t rows, std::size_t cols, float scale);

} // namespace platform::whisper
