#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::whisper {

namespace {

// A task's rows and outputs: its rows over a run of the depth (kBlockRows × kMaxDepth floats at
// most) stay in the second-level cache while every panel of its outputs passes them.
constexpr std::size_t kBlockRows = 4 * kTileRows;
constexpr std::size_t kBlockOutputs = 24 * kTileColumns;
// Each thread should find several tasks, so one that starts late or is slowed by another process
// on its CPU leaves little for the others to wait on at the end. Outputs are cut finer than
// kBlockOutputs only as far as that needs (each cut reads the rows once more), and not below this.
constexpr std::size_t kTasksPerThread = 4;
constexpr std::size_t kMinBlockOutputs = 4 * kTileColumns;
// The longest run of the depth summed at once; longer depths are cut into equal runs. Runs are
// long because each one loads and stores every tile's sums again, which costs more than the
// panels outgrowing the first-level cache. Paired rows take the same room for twice the depth.
constexpr std::size_t kMaxDepth = 1536;
constexpr std::size_t kMaxPairedDepth = 2 * kMaxDepth;

// One task's rows packed for the float32 kernels where they cannot be read in place, per thread
// and kept for the thread's life: [kBlockRows][run length] (ProductOperand::pack).
float* packedRows()
{
    thread_local std::vector<float> rows(kBlockRows * kMaxDepth);
    return rows.data();
}

// The same rows as bfloat16 pairs, for bfloat16 weights, and one unfolded row on its way there.
std::uint32_t* pairedRows()
{
    thread_local std::vector<std::uint32_t> rows(kBlockRows * kMaxPairedDepth / 2);
    return rows.data();
}

float* unfoldedRow()
{
    thread_local std::vector<float> row(kMaxPairedDepth);
    return row.data();
}

// One run of the depth of a task's rows as the weight's kernel reads them, row by row, `stride`
// apart: float32 elements for float32 and float16 weights (`length` of each row used), bfloat16
// pairs for bfloat16 weights (⌈length / 2⌉ used).
struct PackedRun {
    const float* rows;
    const std::uint32_t* pairs;
    std::size_t stride;
    std::size_t first;
    std::size_t length;
};

// One float16 panel's run of the depth widened for the float32 kernels, per thread and kept
// for the thread's life: [kMaxDepth][kTileColumns].
float* widenedPanel()
{
    thread_local std::vector<float> panel(kMaxDepth * kTileColumns);
    return panel.data();
}

// Whether `kernel` reads the weights' float16 panels as they are, widening them as it loads them.
bool readsHalves(const PackedMatrix& weight, ProductKernel kernel)
{
    return weight.element() == PackedMatrix::Element::float16 && kernel == ProductKernel::avx512;
}

// The weights' panel for the outputs from `output` (a multiple of kTileColumns) over the run,
// as its kernel reads it: float16 panels a kernel does not read as they are (readsHalves) are
// widened once here for all of a task's rows.
const void* runPanel(const PackedRun& run, const PackedMatrix& weight, std::size_t output, ProductKernel kernel)
{
    const std::size_t index = output / kTileColumns;
    if (readsHalves(weight, kernel)) return weight.halfPanel(index, run.first);
    switch (weight.element()) {
    case PackedMatrix::Element::float32:
        break;
    case PackedMatrix::Element::float16: {
        float* widened = widenedPanel();
        float16::toFloat(weight.halfPanel(index, run.first), widened, run.length * kTileColumns);
        return widened;
    }
    case PackedMatrix::Element::bfloat16:
        return weight.pairedPanel(index, run.first);
    }
    return weight.panel(index, run.first);
}

// The tile of the run's rows from `row` (a multiple of kTileRows) by `panel` (runPanel) into c.
void multiplyRunTile(const PackedRun& run, const PackedMatrix& weight, const void* panel, ProductKernel kernel,
                     std::size_t row, float* c, std::size_t stride, bool accumulate)
{
    if (weight.precision() == WeightPrecision::bfloat16) {
        return multiplyPairedTile(run.pairs + row * run.stride, run.stride, static_cast<const std::uint32_t*>(panel),
                                  (run.length + 1) / 2, c, stride, accumulate);
    }
    if (readsHalves(weight, kernel)) {
        return multiplyHalfTile(run.rows + row * run.stride, run.stride, static_cast<const Float16*>(panel), run.length,
                                c, stride, accumulate);
    }
    multiplyTile(kernel, run.rows + row * run.stride, run.stride, static_cast<const float*>(panel), run.length, c,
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

// The block's rows over [first, first + length) of the depth as the weight's kernel reads them:
// where they lie when they are in the kernel's element already and every row of the block's
// tiles exists, else packed into this thread's buffers.
PackedRun packRun(const ProductOperand& x, WeightPrecision precision, const Block& block, std::size_t first,
                  std::size_t length)
{
    const std::size_t tileRows = (block.rows + kTileRows - 1) / kTileRows * kTileRows;
    if (precision != WeightPrecision::bfloat16) {
        if (const float* rows = x.matrixRows(block.firstRow, tileRows, first)) {
            return {.rows = rows, .pairs = nullptr, .stride = x.rowStride(), .first = first, .length = length};
        }
        float* packed = packedRows();
        x.pack(block.firstRow, block.rows, first, length, packed);
        return {.rows = packed, .pairs = nullptr, .stride = length, .first = first, .length = length};
    }
    if (const std::uint32_t* rows = x.pairedRows(block.firstRow, tileRows, first)) {
        return {.rows = nullptr, .pairs = rows, .stride = x.rowStride(), .first = first, .length = length};
    }
    std::uint32_t* paired = pairedRows();
    x.packPairs(block.firstRow, block.rows, first, length, paired, unfoldedRow());
    return {.rows = nullptr, .pairs = paired, .stride = (length + 1) / 2, .first = first, .length = length};
}

void multiplyBlock(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y,
                   std::size_t yStride, LinearOutput output, ProductKernel kernel, const Block& block)
{
    const std::size_t depth = x.depth();
    const std::size_t step = runLength(depth, weight.precision());
    alignas(64) float partial[kTileRows * kTileColumns];
    for (std::size_t first = 0; first < depth; first += step) {
        const PackedRun run = packRun(x, weight.precision(), block, first, std::min(step, depth - first));
        for (std::size_t o = block.firstOutput; o < block.firstOutput + block.outputs; o += kTileColumns) {
            const void* panel = runPanel(run, weight, o, kernel);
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
                    multiplyRunTile(run, weight, panel, kernel, r, target.y, yStride, !overwrite);
                } else {
                    multiplyRunTile(run, weight, panel, kernel, r, partial, kTileColumns, false);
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

// What every product needs of its operands, checked once per call: why they do not fit, or
// nothing.
std::optional<std::string> brokenPrecondition(const ProductOperand& x, const PackedMatrix& weight, const float* y,
                                              std::size_t yStride, ProductKernel kernel)
{
    if (x.depth() != weight.columns()) {
        return "the input's depth " + std::to_string(x.depth()) + " is not the weights' " +
               std::to_string(weight.columns());
    }
    if (yStride < weight.rows()) {
        return "output rows " + std::to_string(yStride) + " apart overlap " + std::to_string(weight.rows()) +
               " outputs";
    }
    if (x.rows() > 0 && x.overlaps(y, y + (x.rows() - 1) * yStride + weight.rows())) {
        return "the output overlaps the input";
    }
    if (weight.precision() == WeightPrecision::bfloat16 && !canRunBFloat16()) {
        return "bfloat16 weights on a processor without bfloat16 dot products";
    }
    if (x.isPaired() && weight.precision() != WeightPrecision::bfloat16) return "a paired input needs bfloat16 weights";
    if (!canRun(kernel)) return "a kernel this processor cannot run";
    return std::nullopt;
}

} // namespace

void multiply(const ProductOperand& x, const PackedMatrix& weight, const float* bias, float* y, std::size_t yStride,
              LinearOutput output, ProductKernel kernel)
{
    if (const auto why = brokenPrecondition(x, weight, y, yStride, kernel)) {
        throw std::invalid_argument("matrix product: " + *why);
    }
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
    if (const auto why = brokenPrecondition(x, weight, y, yStride, kernel)) {
        throw std::invalid_argument("matrix product: " + *why);
    }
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
