#pragma once

#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::whisper {

// The left operand of a matrix product, [rows, depth], copied a block at a time into the
// kernels' layout: a row-major matrix, or the unfolded input of a kernel-3, padding-1
// convolution over time, whose row t holds input steps t·stride − 1, t·stride and t·stride + 1
// one after the other (zero outside the input). The unfolded input never exists in full.
class ProductOperand {
public:
    // Element (row, k) at data[row·rowStride + k].
    static ProductOperand matrix(const float* data, std::size_t rows, std::size_t depth, std::size_t rowStride);
    // The input has `steps` × `channels`, stored time-major (data[s·channels + c]) or
    // channel-major (data[c·steps + s]); depth is 3·channels.
    static ProductOperand convolution(const float* data, std::size_t steps, std::size_t channels, bool channelMajor,
                                      std::size_t stride, std::size_t outputSteps);
    // Rows already in bfloat16 pairs (bfloat16Pair): the pair of elements (row, 2k) and (row, 2k + 1)
    // at data[row·rowStride + k], the element past an odd depth zero. Multiplies bfloat16 weights
    // only.
    static ProductOperand pairs(const std::uint32_t* data, std::size_t rows, std::size_t depth, std::size_t rowStride);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t depth() const noexcept { return depth_; }
    bool isPaired() const noexcept { return kind_ == Kind::pairs; }
    // Whether any element the operand reads lies in [begin, end).
    bool overlaps(const float* begin, const float* end) const noexcept;

    // Rows [firstRow, firstRow + count) by depth [firstDepth, firstDepth + depth) into packed
    // [⌈count / kTileRows⌉·kTileRows][depth] row by row; rows past the operand's last are zero.
    // Not for paired rows.
    void pack(std::size_t firstRow, std::size_t count, std::size_t firstDepth, std::size_t depth, float* packed) const;
    // The same as bfloat16 pairs row by row, [⌈count / kTileRows⌉][kTileRows][⌈depth / 2⌉], the
    // element past an odd depth zero; `scratch` holds `depth` floats. firstDepth is even. Only
    // where canRunBFloat16() holds.
    void packPairs(std::size_t firstRow, std::size_t count, std::size_t firstDepth, std::size_t depth,
                   std::uint32_t* paired, float* scratch) const;
    // A matrix's rows [firstRow, firstRow + count) from firstDepth on, where they lie, rowStride()
    // apart; null unless the operand is a matrix and holds every such row.
    const float* matrixRows(std::size_t firstRow, std::size_t count, std::size_t firstDepth) const noexcept;
    // The same for a paired operand from an even firstDepth on.
    const std::uint32_t* pairedRows(std::size_t firstRow, std::size_t count, std::size_t firstDepth) const noexcept;
    std::size_t rowStride() const noexcept { return rowStride_; }

private:
    enum class Kind { matrix, timeMajorConvolution, channelMajorConvolution, pairs };

    ProductOperand(Kind kind, const float* data, std::size_t rows, std::size_t depth) noexcept
        : kind_(kind), data_(data), rows_(rows), depth_(depth)
    {
    }

    // Elements [firstDepth, firstDepth + depth) of `row` to destination[0, depth).
    void packRow(std::size_t row, std::size_t firstDepth, std::size_t depth, float* destination) const;
    // The same of an unfolded row.
    void packUnfoldedRow(std::size_t row, std::size_t firstDepth, std::size_t depth, float* destination) const;

    Kind kind_;
    const float* data_;
    const std::uint32_t* pairs_ = nullptr; // pairs
    std::size_t rows_;
    std::size_t depth_;
    std::size_t rowStride_ = 0; // matrix, pairs
    std::size_t steps_ = 0;     // convolution
    std::size_t channels_ = 0;
    std::size_t stride_ = 0;
};

} // namespace platform::whisper
