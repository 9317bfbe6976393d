/*
 * Converts arrays eight elements at a time with F16C where the vector level allows it, and one by
 * one otherwise. Both public functions choose the path on each call and count it before running
 * it. The vector loads and stores are unaligned, so the pointers need no 32-byte alignment.
 */
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"

#include "Platform/Foundation/VectorPathCount.hpp"

#include <immintrin.h>

namespace platform::float16 {

namespace {

// The attribute enables these instructions for this body alone, so callers must check
// hasHardwareConversion() first.
__attribute__((target("avx,f16c"))) void toFloatF16C(const Float16* source, float* destination, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(half));
    }
    // Takes the last count % 8 elements: of 19, the vector loop converts 16 and this one 3.
    for (; i < count; ++i) destination[i] = source[i].toFloat();
}

__attribute__((target("avx,f16c"))) void fromFloatF16C(const float* source, Float16* destination, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is part of the instruction, so the thread's current mode has no
        // effect.
        const __m128i half = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), half);
    }
    for (; i < count; ++i) destination[i] = Float16(source[i]);
}

} // namespace

bool hasHardwareConversion()
{
    return vectorLevelReaches(VectorLevel::avx2);
}

void toFloat(const Float16* source, float* destination, std::size_t count)
{
    if (hasHardwareConversion()) {
        countVectorPath(VectorLevel::avx2);
        toFloatF16C(source, destination, count);
        return;
    }
    countVectorPath(VectorLevel::portable);
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i].toFloat();
}

void fromFloat(const float* source, Float16* destination, std::size_t count)
{
    if (hasHardwareConversion()) {
        countVectorPath(VectorLevel::avx2);
        fromFloatF16C(source, destination, count);
        return;
    }
    countVectorPath(VectorLevel::portable);
    for (std::size_t i = 0; i < count; ++i) destination[i] = Float16(source[i]);
}

} // namespace platform::float16
