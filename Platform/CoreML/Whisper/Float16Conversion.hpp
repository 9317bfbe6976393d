#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <cstddef>

namespace platform::float16 {

// Bulk binary16 <-> binary32 conversion (round to nearest even), with the F16C
// instructions where the level in use has them; the feature boundary of every Whisper model.
// Each call counts the level of the code it runs (countVectorPath).
void toFloat(const Float16* source, float* destination, std::size_t count);
void fromFloat(const float* source, Float16* destination, std::size_t count);

// Whether the level in use has the F16C conversion instructions (avx2 and above).
bool hasHardwareConversion();

} // namespace platform::float16
