#pragma once

#include "Platform/CoreML/Whisper/PackedMatrix.hpp"
#include "Platform/CoreML/Whisper/ProductKernel.hpp"
#include "Platform/CoreML/Whisper/ProductOperand.hpp"
#include "Platform/CoreML/Whisper/WhisperKernels.hpp"

#include <cstddef>

namespace platform::whisper {

// y[rows, out] = x[rows, depth] · weight[out, depth]ᵀ (+ bias[out] when not null), finished as
// `output` says, row r of y at y + r·yStride. Blocks of rows by blocks of outputs run on
// WorkerPool::shared(); each output is summed in the same order whatever the thread count.
// `kernel` runs float32 and float16 weights (float16 widened as read); bfloat16 weights have
// their own kernel. Throws std::invalid_argument, before any work, when x.depth() is not
// weight.columns(), yStride is less than weight.rows(), y overlaps x, the weights are bfloat16
// where canRunBFloat16() does not hold or x is paired and they are not, or canRun(kernel) does
// not hold.
void multiply(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y, std::size_t yStride,
              LinearOutput output, ProductKernel kernel = fastestProductKernel());
// The same on the calling thread only, for use inside a parallel task; throws as multiply does
// (the pool hands the exception to its caller).
void multiplyInline(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                    std::size_t yStride, LinearOutput output, ProductKernel kernel = fastestProductKernel());

} // namespace platform::whisper
