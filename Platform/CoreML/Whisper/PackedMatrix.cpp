#include "Platform/CoreML/Whisper/PackedMatrix.hpp"

#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <new>

namespace platform::whisper {

namespace {

constexpr std::size_t kCacheLine = 64;

} // namespace

PackedMatrix::PackedMatrix(const float* data, std::size_t rows, std::size_t columns)
    : rows_(rows), columns_(columns) {
    const std::size_t panels = (rows + kTileColumns - 1) / kTileColumns;
    const std::size_t bytes = panels * columns * kTileColumns * sizeof(float);
    data_.reset(static_cast<float*>(std::aligned_alloc(kCacheLine, (bytes + kCacheLine - 1) / kCacheLine * kCacheLine)));
    if (bytes != 0 && !data_) throw std::bad_alloc();
    for (std::size_t p = 0; p < panels; ++p) {
        float* panel = data_.get() + p * columns * kTileColumns;
        for (std::size_t j = 0; j < kTileColumns; ++j) {
            const std::size_t row = p * kTileColumns + j;
            for (std::size_t c = 0; c < columns; ++c) panel[c * kTileColumns + j] = row < rows ? data[row * columns + c] : 0.0f;
        }
    }
}

const float* PackedMatrix::panel(std::size_t index, std::size_t column) const noexcept {
    return data_.get() + (index * columns_ + column) * kTileColumns;
}

} // namespace platform::whisper
