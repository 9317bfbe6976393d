#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <cstddef>

namespace platform::float16 {

// Bulk binary16 <-> binary32 conversion (round to nearest even), with the F16C
// instructions when the CPU has them; the feature boundary of every Whisper model.
void toFloat(const Float16* source, float* destination, std::size_t count);
void fromFloat(const float* source, Float16* destination, std::size_t count);

// Whether the CPU has the F16C conversion instructions.
bool hasHardwareConversion();

} // namespace platform::float16
