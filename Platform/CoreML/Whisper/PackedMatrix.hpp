#pragma once

#include "Platform/CoreML/Whisper/WeightPrecision.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform::whisper {

// A weight matrix [rows, columns] (a checkpoint's [out, in]) laid out once for the product
// kernels: panels of kTileColumns rows, each stored [columns][kTileColumns], so a tile streams
// one contiguous run of it. Rows past the last are zero in the last panel. In bfloat16 a panel
// is [⌈columns / 2⌉][kTileColumns] pairs of neighbouring columns (bfloat16Pair), the column past
// an odd count zero; only the bfloat16 panels are kept then.
class PackedMatrix {
public:
    PackedMatrix() = default;
    // Room for [rows, columns], its contents unset until pack().
    PackedMatrix(std::size_t rows, std::size_t columns, WeightPrecision precision = WeightPrecision::float32);
    // From a row-major [rows, columns] array.
    PackedMatrix(const float* data, std::size_t rows, std::size_t columns,
                 WeightPrecision precision = WeightPrecision::float32);

    // Element (r, c) from data[r·rowStride + c·columnStride] · scale, for every element; one of
    // the strides is 1.
    void pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale = 1.0f);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t columns() const noexcept { return columns_; }
    WeightPrecision precision() const noexcept { return precision_; }
    // Panel `index` from column `column` on: [columns − column][kTileColumns]; float32 only.
    const float* panel(std::size_t index, std::size_t column) const noexcept;
    // Panel `index` from an even column `column` on: [⌈(columns − column) / 2⌉][kTileColumns];
    // bfloat16 only.
    const std::uint32_t* pairedPanel(std::size_t index, std::size_t column) const noexcept;

private:
    std::size_t panels() const noexcept;
    std::size_t pairs() const noexcept { return (columns_ + 1) / 2; }
    void packPairs(const float* data, std::size_t rowStride, std::size_t columnStride, float scale);

    struct Free {
        void operator()(void* data) const noexcept { std::free(data); }
    };

    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    WeightPrecision precision_ = WeightPrecision::float32;
    std::unique_ptr<float[], Free> data_;          // float32: [panels][columns][kTileColumns], cache-line aligned
    std::unique_ptr<std::uint32_t[], Free> pairs_; // bfloat16: [panels][pairs][kTileColumns], cache-line aligned
};

} // namespace platform::whisper
