#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include "Platform/CoreML/Whisper/WorkerPool.hpp"

#include <algorithm>
#include <vector>

namespace platform::whisper {

namespace {

// A task's rows and outputs: the packed rows (kBlockRows × kMaxDepth floats) stay in the
// second-level cache while every panel of its outputs passes them.
constexpr std::size_t kBlockRows = 8 * kTileRows;
constexpr std::size_t kBlockOutputs = 24 * kTileColumns;
// The longest run of the depth summed at once; longer depths are cut into equal runs.
constexpr std::size_t kMaxDepth = 512;

// One task's packed rows, per thread and kept for the thread's life.
float* packedRows() {
    thread_local std::vector<float> rows(kBlockRows * kMaxDepth);
    return rows.data();
}

// A tile of y that the kernels have summed: the first run of the depth adds the bias, the
// last applies the GELU.
struct TileTarget {
    float* y;
    std::size_t stride;
    std::size_t rows;
    std::size_t columns;
    const float* bias;
    bool firstRun;
    bool lastRun;
};

void finish(const TileTarget& target, LinearOutput output) {
    for (std::size_t r = 0; r < target.rows; ++r) {
        float* row = target.y + r * target.stride;
        if (target.firstRun && target.bias != nullptr) {
            for (std::size_t c = 0; c < target.columns; ++c) row[c] += target.bias[c];
        }
        if (target.lastRun && output == LinearOutput::gelu) geluInline(row, target.columns);
    }
}

// A tile cut by the edge of y is summed aside and copied in.
void addPartial(const float* sums, const TileTarget& target, bool overwrite) {
    for (std::size_t r = 0; r < target.rows; ++r) {
        float* row = target.y + r * target.stride;
        const float* source = sums + r * kTileColumns;
        for (std::size_t c = 0; c < target.columns; ++c) row[c] = overwrite ? source[c] : row[c] + source[c];
    }
}

struct Block {
    std::size_t firstRow;
    std::size_t rows;
    std::size_t firstOutput;
    std::size_t outputs;
};

void multiplyBlock(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                   std::size_t yStride, LinearOutput output, ProductKernel kernel, const Block& block) {
    const std::size_t depth = x.depth();
    const std::size_t runs = (depth + kMaxDepth - 1) / kMaxDepth;
    const std::size_t runLength = (depth + runs - 1) / runs;
    float* packed = packedRows();
    alignas(64) float partial[kTileRows * kTileColumns];
    for (std::size_t first = 0; first < depth; first += runLength) {
        const std::size_t length = std::min(runLength, depth - first);
        x.pack(block.firstRow, block.rows, first, length, packed);
        for (std::size_t o = block.firstOutput; o < block.firstOutput + block.outputs; o += kTileColumns) {
            const float* panel = weight.panel(o / kTileColumns, first);
            for (std::size_t r = 0; r < block.rows; r += kTileRows) {
                const std::size_t row = block.firstRow + r;
                const TileTarget target{.y = y + row * yStride + o,
                                        .stride = yStride,
                                        .rows = std::min(kTileRows, block.rows - r),
                                        .columns = std::min(kTileColumns, block.firstOutput + block.outputs - o),
                                        .bias = bias == nullptr ? nullptr : bias + o,
                                        .firstRun = first == 0,
                                        .lastRun = first + length == depth};
                const bool overwrite = target.firstRun && output != LinearOutput::accumulate;
                if (target.rows == kTileRows && target.columns == kTileColumns) {
                    multiplyTile(kernel, packed + r * length, panel, length, target.y, yStride, !overwrite);
                } else {
                    multiplyTile(kernel, packed + r * length, panel, length, partial, kTileColumns, false);
                    addPartial(partial, target, overwrite);
                }
                finish(target, output);
            }
        }
    }
}

} // namespace

void multiply(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y, std::size_t yStride,
              LinearOutput output, ProductKernel kernel) {
    const std::size_t rows = x.rows();
    const std::size_t outputs = weight.rows();
    const std::size_t rowBlocks = (rows + kBlockRows - 1) / kBlockRows;
    const std::size_t outputBlocks = (outputs + kBlockOutputs - 1) / kBlockOutputs;
    WorkerPool::shared().parallelFor(rowBlocks * outputBlocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t firstRow = (task / outputBlocks) * kBlockRows;
            const std::size_t firstOutput = (task % outputBlocks) * kBlockOutputs;
            multiplyBlock(x, weight, bias, y, yStride, output, kernel,
                          {.firstRow = firstRow,
                           .rows = std::min(kBlockRows, rows - firstRow),
                           .firstOutput = firstOutput,
                           .outputs = std::min(kBlockOutputs, outputs - firstOutput)});
        }
    });
}

void multiplyInline(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                    std::size_t yStride, LinearOutput output, ProductKernel kernel) {
    const std::size_t rows = x.rows();
    for (std::size_t first = 0; first < rows; first += kBlockRows) {
        multiplyBlock(x, weight, bias, y, yStride, output, kernel,
                      {.firstRow = first, .rows = std::min(kBlockRows, rows - first), .firstOutput = 0,
                       .outputs = weight.rows()});
    }
}

} // namespace platform::whisper
