#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <vector>

namespace platform::whisper {

namespace {

// A task's rows and outputs: the packed rows (kBlockRows × kMaxDepth floats) stay in the
// second-level cache while every panel of its outputs passes them.
constexpr std::size_t kBlockRows = 8 * kTileRows;
constexpr std::size_t kBlockOutputs = 24 * kTileColumns;
// Each thread should find several tasks, so one that starts late or is slowed by another process
// on its CPU leaves little for the others to wait on at the end. Outputs are cut finer than
// kBlockOutputs only as far as that needs (each cut packs the rows once more), and not below this.
constexpr std::size_t kTasksPerThread = 4;
constexpr std::size_t kMinBlockOutputs = 4 * kTileColumns;
// The longest run of the depth summed at once; longer depths are cut into equal runs. Paired
// rows take the same room for twice the depth.
constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kMaxPairedDepth = 2 * kMaxDepth;

// One task's packed rows, per thread and kept for the thread's life; they are paired from here.
float* packedRows()
{
    thread_local std::vector<float> rows(kBlockRows * kMaxPairedDepth);
    return rows.data();
}

// The same rows paired up in bfloat16, for bfloat16 weights.
std::uint32_t* pairedRows()
{
    thread_local std::vector<std::uint32_t> rows(kBlockRows * kMaxPairedDepth / 2);
    return rows.data();
}

// packed [panels][length][kTileRows] → paired [panels][⌈length / 2⌉][kTileRows], the step
// past an odd length zero.
void pairUp(const float* packed, std::size_t panels, std::size_t length, std::uint32_t* paired)
{
    const std::size_t pairs = (length + 1) / 2;
    for (std::size_t p = 0; p < panels; ++p) {
        const float* source = packed + p * length * kTileRows;
        std::uint32_t* destination = paired + p * pairs * kTileRows;
        for (std::size_t k = 0; k + 1 < length; k += 2) {
            for (std::size_t r = 0; r < kTileRows; ++r) {
                destination[k / 2 * kTileRows + r] =
                    bfloat16Pair(source[k * kTileRows + r], source[(k + 1) * kTileRows + r]);
            }
        }
        if (length % 2 != 0) {
            for (std::size_t r = 0; r < kTileRows; ++r) {
                destination[length / 2 * kTileRows + r] = bfloat16Pair(source[(length - 1) * kTileRows + r], 0.0f);
            }
        }
    }
}

// One run of the depth of a task's rows, packed for the weight's kernel.
struct PackedRun {
    const float* rows;          // float32 weights: [panels][length][kTileRows]
    const std::uint32_t* pairs; // bfloat16 weights: [panels][⌈length / 2⌉][kTileRows]
    std::size_t first;
    std::size_t length;
};

// The tile of the run's rows from `row` (a multiple of kTileRows) by the outputs from `output`
// (a multiple of kTileColumns) into c.
void multiplyRunTile(const PackedRun& run, const PackedMatrix& weight, ProductKernel kernel, std::size_t row,
                     std::size_t output, float* c, std::size_t stride, bool accumulate)
{
    if (weight.precision() == WeightPrecision::bfloat16) {
        const std::size_t pairs = (run.length + 1) / 2;
        return multiplyPairedTile(run.pairs + row * pairs, weight.pairedPanel(output / kTileColumns, run.first), pairs,
                                  c, stride, accumulate);
    }
    multiplyTile(kernel, run.rows + row * run.length, weight.panel(output / kTileColumns, run.first), run.length, c,
                 stride, accumulate);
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

void finish(const TileTarget& target, LinearOutput output)
{
    for (std::size_t r = 0; r < target.rows; ++r) {
        float* row = target.y + r * target.stride;
        if (target.firstRun && target.bias != nullptr) {
            for (std::size_t c = 0; c < target.columns; ++c) row[c] += target.bias[c];
        }
        if (target.lastRun && output == LinearOutput::gelu) geluInline(row, target.columns);
    }
}

// A tile cut by the edge of y is summed aside and copied in.
void addPartial(const float* sums, const TileTarget& target, bool overwrite)
{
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

// A run of the depth; bfloat16 pairs must not straddle two runs, so their runs are even.
std::size_t runLength(std::size_t depth, WeightPrecision precision)
{
    const bool paired = precision == WeightPrecision::bfloat16;
    const std::size_t longest = paired ? kMaxPairedDepth : kMaxDepth;
    const std::size_t runs = (depth + longest - 1) / longest;
    const std::size_t length = (depth + runs - 1) / runs;
    return paired ? length + length % 2 : length;
}

void multiplyBlock(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                   std::size_t yStride, LinearOutput output, ProductKernel kernel, const Block& block)
{
    const std::size_t depth = x.depth();
    const std::size_t step = runLength(depth, weight.precision());
    float* packed = packedRows();
    std::uint32_t* paired = pairedRows();
    alignas(64) float partial[kTileRows * kTileColumns];
    for (std::size_t first = 0; first < depth; first += step) {
        const PackedRun run{.rows = packed, .pairs = paired, .first = first, .length = std::min(step, depth - first)};
        x.pack(block.firstRow, block.rows, first, run.length, packed);
        if (weight.precision() == WeightPrecision::bfloat16) {
            pairUp(packed, (block.rows + kTileRows - 1) / kTileRows, run.length, paired);
        }
        for (std::size_t o = block.firstOutput; o < block.firstOutput + block.outputs; o += kTileColumns) {
            for (std::size_t r = 0; r < block.rows; r += kTileRows) {
                const std::size_t row = block.firstRow + r;
                const TileTarget target{.y = y + row * yStride + o,
                                        .stride = yStride,
                                        .rows = std::min(kTileRows, block.rows - r),
                                        .columns = std::min(kTileColumns, block.firstOutput + block.outputs - o),
                                        .bias = bias == nullptr ? nullptr : bias + o,
                                        .firstRun = first == 0,
                                        .lastRun = first + run.length == depth};
                const bool overwrite = target.firstRun && output != LinearOutput::accumulate;
                if (target.rows == kTileRows && target.columns == kTileColumns) {
                    multiplyRunTile(run, weight, kernel, r, o, target.y, yStride, !overwrite);
                } else {
                    multiplyRunTile(run, weight, kernel, r, o, partial, kTileColumns, false);
                    addPartial(partial, target, overwrite);
                }
                finish(target, output);
            }
        }
    }
}

// The outputs of one task for a product with `rowBlocks` blocks of rows, a multiple of
// kTileColumns between kMinBlockOutputs and kBlockOutputs.
std::size_t blockOutputs(std::size_t rowBlocks, std::size_t outputs, std::size_t threads)
{
    const std::size_t wantedBlocks = (kTasksPerThread * threads + rowBlocks - 1) / rowBlocks;
    const std::size_t perBlock = (outputs + wantedBlocks - 1) / wantedBlocks;
    const std::size_t tiles = (perBlock + kTileColumns - 1) / kTileColumns;
    return std::clamp(tiles * kTileColumns, kMinBlockOutputs, kBlockOutputs);
}

} // namespace

void multiply(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y, std::size_t yStride,
              LinearOutput output, ProductKernel kernel)
{
    const std::size_t rows = x.rows();
    const std::size_t outputs = weight.rows();
    const std::size_t rowBlocks = (rows + kBlockRows - 1) / kBlockRows;
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t perTask = blockOutputs(rowBlocks, outputs, pool.threadCount());
    const std::size_t outputBlocks = (outputs + perTask - 1) / perTask;
    pool.parallelFor(rowBlocks * outputBlocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t firstRow = (task / outputBlocks) * kBlockRows;
            const std::size_t firstOutput = (task % outputBlocks) * perTask;
            multiplyBlock(x, weight, bias, y, yStride, output, kernel,
                          {.firstRow = firstRow,
                           .rows = std::min(kBlockRows, rows - firstRow),
                           .firstOutput = firstOutput,
                           .outputs = std::min(perTask, outputs - firstOutput)});
        }
    });
}

void multiplyInline(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                    std::size_t yStride, LinearOutput output, ProductKernel kernel)
{
    const std::size_t rows = x.rows();
    for (std::size_t first = 0; first < rows; first += kBlockRows) {
        multiplyBlock(x, weight, bias, y, yStride, output, kernel,
                      {.firstRow = first,
                       .rows = std::min(kBlockRows, rows - first),
                       .firstOutput = 0,
                       .outputs = weight.rows()});
    }
}

} // namespace platform::whisper
