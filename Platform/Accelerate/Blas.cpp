/*
 * Forwards a row-major single-precision matrix product to the CBLAS interface, translating the
 * transpose flags on the way. Sizes, strides and pointers are handed on unchanged, so callers must
 * supply matching ones.
 */
#include "Platform/Accelerate/Blas.hpp"

#include <cblas.h>

namespace platform::Blas {

namespace {

CBLAS_TRANSPOSE cblasTranspose(Transpose transpose)
{
    return transpose == Transpose::yes ? CblasTrans : CblasNoTrans;
}

} // namespace

void sgemm(Transpose transposeA, Transpose transposeB, int m, int n, int k, float alpha, const float* a, int lda,
           const float* b, int ldb, float beta, float* c, int ldc)
{
    cblas_sgemm(CblasRowMajor, cblasTranspose(transposeA), cblasTranspose(transposeB), m, n, k, alpha, a, lda, b, ldb,
                beta, c, ldc);
}

} // namespace platform::Blas
