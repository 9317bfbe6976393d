#pragma once

#include <immintrin.h>

namespace platform {

// e^x as x = n·ln 2 + r, |r| ≤ ln 2 / 2, and a degree-6 polynomial for e^r; ln 2 in two parts
// so that n·ln 2 is exact. The vector forms below and the kernels' scalar one share these.
namespace exponential {
inline constexpr float kLog2e = 1.44269504088896341f;
inline constexpr float kLn2High = 0.693359375f;
inline constexpr float kLn2Low = -2.12194440e-4f;
// e^r ≈ 1 + r + r²·(c0 + c1·r + ... + c5·r⁵), highest coefficient first.
inline constexpr float kCoefficients[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                          4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
// Above this e^x leaves float32.
inline constexpr float kHighest = 88.0f;
// Without scalef: the lowest x whose n is still -126, the lowest exponent a float32's bits hold;
// e^x stays normal down to about -87.34 and is subnormal from there to here, zero below.
inline constexpr float kLowestWithoutScale = -87.5f;
} // namespace exponential

// e^x in sixteen lanes, its power of two applied by scalef: no integer detour, and inputs
// far below the range need no blend to come out as zero. Relative error below 2.5e-7 from
// e^-87 to e^88 (the polynomial's, plus the rounding of r); below e^-87 the result goes
// subnormal and then zero, as exp in float32 does.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 exponentialOf(__m512 x)
{
    using namespace exponential;
    constexpr __mmask16 all = 0xFFFF;
    // min and max answer their second operand when either is NaN: NaN stays NaN, as with std::exp.
    const __m512 clamped =
        _mm512_maskz_min_ps(all, _mm512_set1_ps(kHighest), _mm512_maskz_max_ps(all, _mm512_set1_ps(-104.0f), x));
    const __m512 n = _mm512_maskz_roundscale_ps(all, _mm512_mul_ps(clamped, _mm512_set1_ps(kLog2e)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2High), clamped);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Low), r);
    __m512 p = _mm512_set1_ps(kCoefficients[0]);
    for (int i = 1; i < 6; ++i) p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kCoefficients[i]));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_scalef_ps(all, p, n);
}

// The same in eight lanes, the power of two built in the exponent bits: the same error down to
// where e^x leaves the normal range, subnormal below that down to kLowestWithoutScale, zero below.
// Written out because the compiler does not vectorise the scalar form's comparisons.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 exponentialOf(__m256 x)
{
    using namespace exponential;
    const __m256 lowest = _mm256_set1_ps(kLowestWithoutScale);
    // As above, NaN passes min and max as their second operand.
    const __m256 clamped = _mm256_min_ps(_mm256_set1_ps(kHighest), _mm256_max_ps(lowest, x));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(kLog2e)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), clamped);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
    __m256 p = _mm256_set1_ps(kCoefficients[0]);
    for (int i = 1; i < 6; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kCoefficients[i]));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    const __m256 result = _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
    return _mm256_andnot_ps(_mm256_cmp_ps(x, lowest, _CMP_LT_OQ), result);
}

} // namespace platform
