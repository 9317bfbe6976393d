/*
 * Copies blocks of a product's left operand into the rows a tile kernel reads, as floats or as
 * bfloat16 pairs, from several source layouts. A factory records the layout in kind_, and the
 * later calls branch on it. matrixRows and pairedRows offer rows that can be read in place; pack
 * and packPairs copy instead, gathering unfolded rows and adding zero rows up to a multiple of
 * kTileRows. The operand keeps only a pointer to its source, which has to outlive it.
 */
#include "Platform/CoreML/Whisper/ProductOperand.hpp"

#include "Platform/CoreML/Whisper/ProductKernel.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::whisper {

namespace {

constexpr std::size_t kTaps = 3;

} // namespace

ProductOperand ProductOperand::matrix(const float* data, std::size_t rows, std::size_t depth, std::size_t rowStride)
{
    ProductOperand operand(Kind::matrix, data, rows, depth);
    operand.rowStride_ = rowStride;
    return operand;
}

ProductOperand ProductOperand::convolution(const float* data, std::size_t steps, std::size_t channels,
                                           bool channelMajor, std::size_t stride, std::size_t outputSteps)
{
    ProductOperand operand(channelMajor ? Kind::channelMajorConvolution : Kind::timeMajorConvolution, data, outputSteps,
                           kTaps * channels);
    operand.steps_ = steps;
    operand.channels_ = channels;
    operand.stride_ = stride;
    return operand;
}

ProductOperand ProductOperand::pairs(const std::uint32_t* data, std::size_t rows, std::size_t depth,
                                     std::size_t rowStride)
{
    // data_ stays null for this kind, so pack, which reads through data_, must not be called on
    // it.
    ProductOperand operand(Kind::pairs, nullptr, rows, depth);
    operand.pairs_ = data;
    operand.rowStride_ = rowStride;
    return operand;
}

bool ProductOperand::overlaps(const float* begin, const float* end) const noexcept
{
    // An empty operand reads nothing, and rows_ − 1 below would wrap around for zero rows.
    if (rows_ == 0 || depth_ == 0) return false;
    // Addresses are compared as integers because the order of pointers into unrelated arrays is
    // unspecified.
    const auto address = [](const void* at) { return reinterpret_cast<std::uintptr_t>(at); };
    std::uintptr_t first = address(data_);
    std::uintptr_t last = 0;
    switch (kind_) {
    case Kind::matrix:
        // The last row ends after its depth, not its stride: 3 rows of depth 8 with a stride of 10
        // end at element 28.
        last = address(data_ + (rows_ - 1) * rowStride_ + depth_);
        break;
    case Kind::timeMajorConvolution:
    case Kind::channelMajorConvolution:
        // The whole input counts, including steps that a stride or a short output leaves unread.
        last = address(data_ + steps_ * channels_);
        break;
    case Kind::pairs:
        first = address(pairs_);
        last = address(pairs_ + (rows_ - 1) * rowStride_ + (depth_ + 1) / 2);
        break;
    }
    // Both ranges are half-open, so one that starts exactly where the other ends does not overlap
    // it.
    return first < address(end) && address(begin) < last;
}

void ProductOperand::pack(std::size_t firstRow, std::size_t count, std::size_t firstDepth, std::size_t depth,
                          float* packed) const
{
    // Rounds up to whole tiles: a count of 13 gives 24 rows, the last 11 of them zero.
    const std::size_t rows = (count + kTileRows - 1) / kTileRows * kTileRows;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = firstRow + r;
        float* destination = packed + r * depth;
        if (r >= count || row >= rows_) {
            std::fill(destination, destination + depth, 0.0f);
        } else {
            packRow(row, firstDepth, depth, destination);
        }
    }
}

void ProductOperand::packRow(std::size_t row, std::size_t firstDepth, std::size_t depth, float* destination) const
{
    if (kind_ != Kind::matrix) return packUnfoldedRow(row, firstDepth, depth, destination);
    std::copy_n(data_ + row * rowStride_ + firstDepth, depth, destination);
}

// A matrix's rows are paired where they lie, paired rows copied; an unfolded row is gathered into
// `scratch` first.
void ProductOperand::packPairs(std::size_t firstRow, std::size_t count, std::size_t firstDepth, std::size_t depth,
                               std::uint32_t* paired, float* scratch) const
{
    const std::size_t pairs = (depth + 1) / 2;
    const std::size_t rows = (count + kTileRows - 1) / kTileRows * kTileRows;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t row = firstRow + r;
        std::uint32_t* destination = paired + r * pairs;
        if (r >= count || row >= rows_) {
            std::fill(destination, destination + pairs, 0u);
        } else if (kind_ == Kind::pairs) {
            // Two elements share a pair, so a firstDepth of 6 starts at pair 3; an odd one would
            // fall inside a pair.
            std::copy_n(pairs_ + row * rowStride_ + firstDepth / 2, pairs, destination);
        } else if (kind_ == Kind::matrix) {
            pairUp(data_ + row * rowStride_ + firstDepth, depth, destination);
        } else {
            packUnfoldedRow(row, firstDepth, depth, scratch);
            pairUp(scratch, depth, destination);
        }
    }
}

const float* ProductOperand::matrixRows(std::size_t firstRow, std::size_t count, std::size_t firstDepth) const noexcept
{
    // Rows past the end need zero padding, which only a copy can supply, so such a request yields
    // null.
    if (kind_ != Kind::matrix || firstRow + count > rows_) return nullptr;
    return data_ + firstRow * rowStride_ + firstDepth;
}

const std::uint32_t* ProductOperand::pairedRows(std::size_t firstRow, std::size_t count,
                                                std::size_t firstDepth) const noexcept
{
    if (kind_ != Kind::pairs || firstRow + count > rows_) return nullptr;
    return pairs_ + firstRow * rowStride_ + firstDepth / 2;
}

// Column k of the unfolded row is channel k mod channels of step row·stride + k / channels − 1:
// a run of channels per tap.
void ProductOperand::packUnfoldedRow(std::size_t row, std::size_t firstDepth, std::size_t depth,
                                     float* destination) const
{
    // With 4 channels, firstDepth 6 and depth 5, the first run takes channels 2 and 3 of tap 1,
    // and the second takes channels 0 to 2 of tap 2.
    const std::size_t end = firstDepth + depth;
    for (std::size_t k = firstDepth; k < end;) {
        const std::size_t tap = k / channels_;
        const std::size_t channel = k % channels_;
        const std::size_t run = std::min(channels_ - channel, end - k);
        float* out = destination + (k - firstDepth);
        // Row 0 and tap 0 give 0, the padding before the first step. With stride 2, row 3 and tap
        // 2 give 8, which is step 7, or padding when the input has only 7 steps.
        const std::size_t shifted = row * stride_ + tap; // the step plus one, so it stays unsigned
        if (shifted == 0 || shifted > steps_) {
            for (std::size_t i = 0; i < run; ++i) out[i] = 0.0f;
        } else if (kind_ == Kind::timeMajorConvolution) {
            const float* source = data_ + (shifted - 1) * channels_ + channel;
            for (std::size_t i = 0; i < run; ++i) out[i] = source[i];
        } else {
            // Neighbouring channels lie steps_ floats apart in this layout, so the run is gathered
            // with that stride.
            const float* source = data_ + channel * steps_ + (shifted - 1);
            for (std::size_t i = 0; i < run; ++i) out[i] = source[i * steps_];
        }
        k += run;
    }
}

} // namespace platform::whisper
