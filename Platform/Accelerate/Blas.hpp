#pragma once

// Matrix products through OpenBLAS, row-major.
namespace platform::Blas {

enum class Transpose { no, yes };

// C = alpha × op(A) × op(B) + beta × C, with op(A) m×k, op(B) k×n and C m×n; lda, ldb and ldc
// are the row strides of A, B and C as stored.
void sgemm(Transpose transposeA, Transpose transposeB, int m, int n, int k, float alpha, const float* a, int lda,
           const float* b, int ldb, float beta, float* c, int ldc);

} // namespace platform::Blas
