/*
 * Lays a weight matrix out as fixed-width panels that the product kernels read front to back.
 * Construction picks the element type and allocates one of three buffers; packing then gathers
 * each panel from a strided source, scaling and zero-padding it. Float32 panels are written
 * straight into their buffer, while the other two element types pass through a per-thread float32
 * scratch panel before being narrowed or paired. The accessors only compute addresses, so a matrix
 * built from sizes alone must be packed before a product reads it.
 */
#include "Platform/CoreML/Whisper/PackedMatrix.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::whisper {

namespace {

constexpr std::size_t kCacheLine = 64;

template <typename T>
T* allocate(std::size_t count)
{
    const std::size_t bytes = count * sizeof(T);
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128. A
    // zero-byte request may return null, which is why null counts as failure only when bytes were
    // asked for.
    auto* data = static_cast<T*>(std::aligned_alloc(kCacheLine, (bytes + kCacheLine - 1) / kCacheLine * kCacheLine));
    if (bytes != 0 && data == nullptr) throw std::bad_alloc();
    return data;
}

} // namespace

// bfloat16 takes precedence even when the weights are exact in float16; exactness only decides how
// weights for float32 products are stored.
PackedMatrix::Element PackedMatrix::elementFor(WeightPrecision precision, bool exactInFloat16) noexcept
{
    if (precision == WeightPrecision::bfloat16) return Element::bfloat16;
    return exactInFloat16 ? Element::float16 : Element::float32;
}

PackedMatrix::PackedMatrix(std::size_t rows, std::size_t columns, Element element)
    : rows_(rows), columns_(columns), element_(element)
{
    if (element == Element::bfloat16 && !canRunBFloat16()) {
        throw std::invalid_argument("packed matrix: bfloat16 panels on a processor without bfloat16 dot products");
    }
    switch (element) {
    case Element::float32:
        data_.reset(allocate<float>(panels() * columns * kTileColumns));
        break;
    case Element::float16:
        halves_.reset(allocate<Float16>(panels() * columns * kTileColumns));
        break;
    case Element::bfloat16:
        pairs_.reset(allocate<std::uint32_t>(panels() * pairs() * kTileColumns));
        break;
    }
}

PackedMatrix::PackedMatrix(const float* data, std::size_t rows, std::size_t columns, Element element)
    : PackedMatrix(rows, columns, element)
{
    pack(data, columns, 1);
}

// Passing false means this overload never picks float16; a caller that knows its weights are exact
// must name the element itself.
PackedMatrix::PackedMatrix(const float* data, std::size_t rows, std::size_t columns, WeightPrecision precision)
    : PackedMatrix(data, rows, columns, elementFor(precision, false))
{
}

// float16 and bfloat16 panels go through one float32 panel, per thread and kept for its life
// (keys and values are packed for every window), then narrowed or paired in bulk.
void PackedMatrix::pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale)
{
    // Checked before any panel is written, so a rejected call leaves the earlier contents intact.
    if (rowStride != 1 && columnStride != 1) {
        throw std::invalid_argument("packed matrix: neither stride " + std::to_string(rowStride) + " nor " +
                                    std::to_string(columnStride) + " is 1");
    }
    thread_local std::vector<float> scratch;
    // The scratch only grows and is shared by every matrix packed on this thread. Leftover values
    // do no harm, because packPanel writes all columns_ × kTileColumns elements, padding included.
    if (element_ != Element::float32 && scratch.size() < columns_ * kTileColumns) {
        scratch.resize(columns_ * kTileColumns);
    }
    for (std::size_t p = 0; p < panels(); ++p) {
        switch (element_) {
        case Element::float32:
            packPanel(p, data, rowStride, columnStride, scale, data_.get() + p * columns_ * kTileColumns);
            break;
        case Element::float16:
            packPanel(p, data, rowStride, columnStride, scale, scratch.data());
            float16::fromFloat(scratch.data(), halves_.get() + p * columns_ * kTileColumns, columns_ * kTileColumns);
            break;
        case Element::bfloat16:
            packPanel(p, data, rowStride, columnStride, scale, scratch.data());
            // Paired panels are pairs() deep, not columns_: 5 columns take 3 rows of pairs.
            pairPanel(scratch.data(), pairs_.get() + p * pairs() * kTileColumns);
            break;
        }
    }
}

// Each panel is filled along the source's contiguous direction.
void PackedMatrix::packPanel(std::size_t index, const float* data, std::size_t rowStride, std::size_t columnStride,
                             float scale, float* panel) const
{
    const std::size_t first = index * kTileColumns;
    // With 2 × kTileColumns + 3 rows, panel 2 has only 3 real rows.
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
    // Neither fresh buffers nor the reused scratch are zeroed, so the missing rows must be cleared
    // here; kernels compute whole tiles and would otherwise read stale values.
    for (std::size_t j = rows; j < kTileColumns; ++j) {
        for (std::size_t c = 0; c < columns_; ++c) panel[c * kTileColumns + j] = 0.0f;
    }
}

// Neighbouring columns are contiguous runs of the panel, so this streams.
void PackedMatrix::pairPanel(const float* panel, std::uint32_t* paired) const
{
    // Written as c + 1 < columns_ because columns_ - 1 would wrap around for an empty matrix.
    for (std::size_t c = 0; c + 1 < columns_; c += 2) {
        const float* first = panel + c * kTileColumns;
        pairAcross(first, first + kTileColumns, kTileColumns, paired + c / 2 * kTileColumns);
    }
    // With 5 columns the loop pairs 0–1 and 2–3, and column 4 joins zeros in pair row 2.
    if (columns_ % 2 != 0) {
        static constexpr float zeros[kTileColumns] = {};
        pairAcross(panel + (columns_ - 1) * kTileColumns, zeros, kTileColumns, paired + columns_ / 2 * kTileColumns);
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

const Float16* PackedMatrix::halfPanel(std::size_t index, std::size_t column) const noexcept
{
    return halves_.get() + (index * columns_ + column) * kTileColumns;
}

const std::uint32_t* PackedMatrix::pairedPanel(std::size_t index, std::size_t column) const noexcept
{
    // An odd column would round down to the pair that starts one column earlier, so runs of the
    // depth have to begin on even columns.
    return pairs_.get() + (index * pairs() + column / 2) * kTileColumns;
}

} // namespace platform::whisper
