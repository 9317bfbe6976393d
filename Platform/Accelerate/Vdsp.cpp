/*
 * Provides reductions, elementwise arithmetic, copying and half-float conversion over spans of
 * samples as plain loops. Functions that take several spans compare their lengths before writing,
 * so a mismatch throws with the output untouched.
 */
#include "Platform/Accelerate/Vdsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace platform::vDSP {

namespace {

void requireSameSize(std::size_t a, std::size_t b)
{
    if (a != b) throw std::invalid_argument("vDSP: vectors of different lengths");
}

} // namespace

float meanv(std::span<const float> values)
{
    if (values.empty()) return 0;
    // A float sum of ones would stick at 16777216, where adding 1 no longer changes it; a double
    // does not.
    double sum = 0;
    for (const float value : values) sum += value;
    return static_cast<float>(sum / static_cast<double>(values.size()));
}

float rmsqv(std::span<const float> values)
{
    if (values.empty()) return 0;
    double sum = 0;
    // Widening before the multiplication matters: the square of 1e20 overflows a float but fits a
    // double.
    for (const float value : values) sum += static_cast<double>(value) * value;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(values.size())));
}

float maxmgv(std::span<const float> values)
{
    // Starting from 0 also gives the result for an empty vector.
    float largest = 0;
    for (const float value : values) largest = std::max(largest, std::fabs(value));
    return largest;
}

float minmgv(std::span<const float> values)
{
    if (values.empty()) return 0;
    // The start has to be an element, since 0 would be smaller than any other magnitude.
    float smallest = std::fabs(values.front());
    for (const float value : values) smallest = std::min(smallest, std::fabs(value));
    return smallest;
}

void vclr(std::span<float> values)
{
    std::fill(values.begin(), values.end(), 0.0f);
}

void vadd(std::span<const float> a, std::span<const float> b, std::span<float> result)
{
    requireSameSize(a.size(), b.size());
    requireSameSize(a.size(), result.size());
    for (std::size_t i = 0; i < a.size(); ++i) result[i] = a[i] + b[i];
}

void vsmul(std::span<const float> a, float scale, std::span<float> result)
{
    requireSameSize(a.size(), result.size());
    for (std::size_t i = 0; i < a.size(); ++i) result[i] = a[i] * scale;
}

void mmov(std::span<const float> source, std::span<float> destination)
{
    requireSameSize(source.size(), destination.size());
    // memmove permits overlapping spans. An empty span may hold a null pointer, which must not be
    // passed even with size 0.
    if (!source.empty()) std::memmove(destination.data(), source.data(), source.size_bytes());
}

void convert(std::span<const Float16> source, std::span<float> destination)
{
    requireSameSize(source.size(), destination.size());
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = source[i].toFloat();
}

void convert(std::span<const float> source, std::span<Float16> destination)
{
    requireSameSize(source.size(), destination.size());
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] = Float16(source[i]);
}

} // namespace platform::vDSP
