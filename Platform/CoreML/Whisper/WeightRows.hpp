#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <cstddef>

namespace platform::whisper {

// A row-major weight matrix, float32 or float16 widened as it is read (exactly: every float16 is
// a float32), so a decoder step streams half the bytes and no widened copy is kept. Exactly one
// pointer is set.
struct WeightRows {
    const float* single = nullptr;
    const Float16* half = nullptr;

    // The matrix from row r on, rows `stride` elements apart.
    WeightRows from(std::size_t r, std::size_t stride) const noexcept
    {
        return {single == nullptr ? nullptr : single + r * stride, half == nullptr ? nullptr : half + r * stride};
    }
};

} // namespace platform::whisper
