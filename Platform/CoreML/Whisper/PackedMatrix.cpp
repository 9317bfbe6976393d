#include "Platform/CoreML/Whisper/PackedMatrix.hpp"

#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <algorithm>
#include <new>

namespace platform::whisper {

namespace {

constexpr std::size_t kCacheLine = 64;

} // namespace

PackedMatrix::PackedMatrix(std::size_t rows, std::size_t columns) : rows_(rows), columns_(columns) {
    const std::size_t bytes = panels() * columns * kTileColumns * sizeof(float);
    data_.reset(static_cast<float*>(std::aligned_alloc(kCacheLine, (bytes + kCacheLine - 1) / kCacheLine * kCacheLine)));
    if (bytes != 0 && !data_) throw std::bad_alloc();
}

PackedMatrix::PackedMatrix(const float* data, std::size_t rows, std::size_t columns) : PackedMatrix(rows, columns) {
    pack(data, columns, 1);
}

// Each panel is filled along the source's contiguous direction.
void PackedMatrix::pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale) {
    for (std::size_t p = 0; p < panels(); ++p) {
        float* panel = data_.get() + p * columns_ * kTileColumns;
        const std::size_t first = p * kTileColumns;
        const std::size_t rows = std::min(kTileColumns, rows_ - first);
        if (columnStride == 1) {
            for (std::size_t j = 0; j < rows; ++j) {
                const float* row = data + (first + j) * rowStride;
                for (std::size_t c = 0; c < columns_; ++c) panel[c * kTileColumns + j] = row[c] * scale;
            }
        } else {
            for (std::size_t c = 0; c < columns_; ++c) {
                const float* column = data + c * columnStride + first * rowStride;
                for (std::size_t j = 0; j < rows; ++j) panel[c * kTileColumns + j] = column[j * rowStride] * scale;
            }
        }
        for (std::size_t j = rows; j < kTileColumns; ++j) {
            for (std::size_t c = 0; c < columns_; ++c) panel[c * kTileColumns + j] = 0.0f;
        }
    }
}

std::size_t PackedMatrix::panels() const noexcept { return (rows_ + kTileColumns - 1) / kTileColumns; }

const float* PackedMatrix::panel(std::size_t index, std::size_t column) const noexcept {
    return data_.get() + (index * columns_ + column) * kTileColumns;
}

} // namespace platform::whisper
