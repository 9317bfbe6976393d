#pragma once

#include <immintrin.h>

namespace platform {

// e^x in sixteen lanes: x = n·ln 2 + r, a polynomial for e^r, its power of two applied by
// scalef: no integer detour, and inputs
// far below the range need no blend to come out as zero. Relative error below 2.5e-7 from
// e^-87 to e^88 (the polynomial's, plus the rounding of r); below e^-87 the result goes
// subnormal and then zero, as exp in float32 does.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 exponentialOf(__m512 x)
{
    constexpr __mmask16 all = 0xFFFF;
    // min and max answer their second operand when either is NaN: NaN stays NaN, as with std::exp.
    const __m512 clamped =
        _mm512_maskz_min_ps(all, _mm512_set1_ps(88.0f), _mm512_maskz_max_ps(all, _mm512_set1_ps(-104.0f), x));
    const __m512 n = _mm512_maskz_roundscale_ps(all, _mm512_mul_ps(clamped, _mm512_set1_ps(1.44269504088896341f)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), clamped);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_scalef_ps(all, p, n);
}

} // namespace platform
