#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace platform::whisper {

// A weight matrix [rows, columns] (a checkpoint's [out, in]) laid out once for the product
// kernels: panels of kTileColumns rows, each stored [columns][kTileColumns], so a tile streams
// one contiguous run of it. Rows past the last are zero in the last panel.
class PackedMatrix {
public:
    PackedMatrix() = default;
    // Room for [rows, columns], its contents unset until pack().
    PackedMatrix(std::size_t rows, std::size_t columns);
    // From a row-major [rows, columns] array.
    PackedMatrix(const float* data, std::size_t rows, std::size_t columns);

    // Element (r, c) from data[r·rowStride + c·columnStride] · scale, for every element; one of
    // the strides is 1.
    void pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale = 1.0f);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t columns() const noexcept { return columns_; }
    // Panel `index` from column `column` on: [columns − column][kTileColumns].
    const float* panel(std::size_t index, std::size_t column) const noexcept;

private:
    std::size_t panels() const noexcept;

    struct Free {
        void operator()(float* data) const noexcept { std::free(data); }
    };

    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::unique_ptr<float[], Free> data_; // [panels][columns][kTileColumns], cache-line aligned
};

} // namespace platform::whisper
