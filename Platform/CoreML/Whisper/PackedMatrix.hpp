#pragma once

#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/Foundation/Float16.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform::whisper {

// A weight matrix [rows, columns] (a checkpoint's [out, in]) laid out once for the product
// kernels: panels of kTileColumns rows, each stored [columns][kTileColumns], so a tile streams
// one contiguous run of it. Rows past the last are zero in the last panel. In bfloat16 a panel
// is [⌈columns / 2⌉][kTileColumns] pairs of neighbouring columns (bfloat16Pair), the column past
// an odd count zero.
class PackedMatrix {
public:
    // How the panels hold their elements: float32; float16, for float32 products of weights a
    // model stores in float16 (exact, at half the memory), widened as a product reads them; or
    // bfloat16 pairs for bfloat16 products.
    enum class Element { float32, float16, bfloat16 };
    // The element for products in `precision` of weights that are exact in float16 when
    // `exactInFloat16`.
    static Element elementFor(WeightPrecision precision, bool exactInFloat16) noexcept;

    PackedMatrix() = default;
    // Room for [rows, columns], its contents unset until pack(). Throws std::invalid_argument
    // for bfloat16 where canRunBFloat16() does not hold.
    PackedMatrix(std::size_t rows, std::size_t columns, Element element = Element::float32);
    // From a row-major [rows, columns] array.
    PackedMatrix(const float* data, std::size_t rows, std::size_t columns, Element element);
    PackedMatrix(const float* data, std::size_t rows, std::size_t columns,
                 WeightPrecision precision = WeightPrecision::float32);

    // Element (r, c) from data[r·rowStride + c·columnStride] · scale, for every element; one of
    // the strides must be 1, else std::invalid_argument.
    void pack(const float* data, std::size_t rowStride, std::size_t columnStride, float scale = 1.0f);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t columns() const noexcept { return columns_; }
    Element element() const noexcept { return element_; }
    WeightPrecision precision() const noexcept
    {
        return element_ == Element::bfloat16 ? WeightPrecision::bfloat16 : WeightPrecision::float32;
    }
    // Panel `index` from column `column` on: [columns − column][kTileColumns]; float32 only.
    const float* panel(std::size_t index, std::size_t column) const noexcept;
    // The same, float16 only.
    const Float16* halfPanel(std::size_t index, std::size_t column) const noexcept;
    // Panel `index` from an even column `column` on: [⌈(columns − column) / 2⌉][kTileColumns];
    // bfloat16 only.
    const std::uint32_t* pairedPanel(std::size_t index, std::size_t column) const noexcept;

private:
    std::size_t panels() const noexcept;
    std::size_t pairs() const noexcept { return (columns_ + 1) / 2; }
    // Panel `index` as float32 [columns][kTileColumns] into `panel`.
    void packPanel(std::size_t index, const float* data, std::size_t rowStride, std::size_t columnStride, float scale,
                   float* panel) const;
    // A float32 panel [columns][kTileColumns] as bfloat16 pairs [pairs][kTileColumns].
    void pairPanel(const float* panel, std::uint32_t* paired) const;

    struct Free {
        void operator()(void* data) const noexcept { std::free(data); }
    };

    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    Element element_ = Element::float32;
    // One of these, cache-line aligned: float32 and float16 [panels][columns][kTileColumns],
    // bfloat16 [panels][pairs][kTileColumns].
    std::unique_ptr<float[], Free> data_;
    std::unique_ptr<Float16[], Free> halves_;
    std::unique_ptr<std::uint32_t[], Free> pairs_;
};

} // namespace platform::whisper
