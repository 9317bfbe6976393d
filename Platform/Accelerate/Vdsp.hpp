#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <span>

// Vector routines over contiguous single-precision samples: plain loops the compiler vectorises.
// Input and output spans of one call must have equal sizes (std::invalid_argument otherwise);
// an output may alias its input.
namespace platform::vDSP {

// Reductions; each gives 0 for an empty vector.
float meanv(std::span<const float> values);
float rmsqv(std::span<const float> values);  // root of the mean of the squares
float maxmgv(std::span<const float> values); // largest magnitude
float minmgv(std::span<const float> values); // smallest magnitude

void vclr(std::span<float> values);                                                     // all zero
void vadd(std::span<const float> a, std::span<const float> b, std::span<float> result); // a + b
void vsmul(std::span<const float> a, float scale, std::span<float> result);             // a × scale
void mmov(std::span<const float> source, std::span<float> destination);                 // copy

// Half-float conversion, rounding to nearest even on the way down.
void convert(std::span<const Float16> source, std::span<float> destination);
void convert(std::span<const float> source, std::span<Float16> destination);

} // namespace platform::vDSP
