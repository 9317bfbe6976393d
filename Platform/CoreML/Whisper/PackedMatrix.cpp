#include "Platform/CoreML/Whisper/PackedMatrix.hpp"

#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <algorithm>
#include <new>

namespace platform::whisper {

namespace {

constexpr std::size_t kCacheLine = 64;

template <typename T>
T* allocate(std::size_t count)
{
    const std::size_t bytes = count * sizeof(T);
    auto* data = static_cast<T*>(std::aligned_alloc(kCacheLine, (bytes + kCacheLine - 1) / kCacheLine * kCacheLine));
    if (bytes != 0 && data == nullptr) throw std::bad_alloc();
    return data;
}

} // namespace

PackedMatrix::PackedMatrix(std::size_t rows, std::size_t columns, WeightPrecision precision)
    : rows_(rows), columns_(columns), precision_(precision)
{
    if (precision == WeightPrecision::bfloat16) {
        pairs_.reset(allocate<std::uint32_t>(panels() * pairs() * kTileColumns));
    } else {
        data_.reset(allocate<float>(panels() * columns * kTileColumns));
    }
}

PackedMatrix::PackedMatrix(const float* data, std::size_t rows, std::size_t columns, WeightPrecision precision)
    : PackedMatrix(rows, columns, precision)
{
    pack(data, columns, 1);
}

// Each panel is filled along the source's contiguous direction.
void PackedMatrix::pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale)
{
    if (precision_ == WeightPrecision::bfloat16) return packPairs(data, rowStride, columnStride, scale);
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

// Packed once at load, so plainly: row by row.
void PackedMatrix::packPairs(const float* data, std::size_t rowStride, std::size_t columnStride, float scale)
{
    const auto element = [&](std::size_t row, std::size_t column) {
        return row < rows_ && column < columns_ ? data[row * rowStride + column * columnStride] * scale : 0.0f;
    };
    for (std::size_t p = 0; p < panels(); ++p) {
        std::uint32_t* panel = pairs_.get() + p * pairs() * kTileColumns;
        for (std::size_t j = 0; j < kTileColumns; ++j) {
            const std::size_t row = p * kTileColumns + j;
            for (std::size_t c = 0; c < columns_; c += 2) {
                panel[c / 2 * kTileColumns + j] = bfloat16Pair(element(row, c), element(row, c + 1));
            }
        }
    }
}

std::size_t PackedMatrix::panels() const noexcept
{
    return (rows_ + kTileColumns - 1) / kTileColumns;
}

const float* PackedMatrix::panel(std::size_t index, std::size_t column) const noexcept
{
    return data_.get() + (index * columns_ + column) * kTileColumns;
}

const std::uint32_t* PackedMatrix::pairedPanel(std::size_t index, std::size_t column) const noexcept
{
    return pairs_.get() + (index * pairs() + column / 2) * kTileColumns;
}

} // namespace platform::whisper
