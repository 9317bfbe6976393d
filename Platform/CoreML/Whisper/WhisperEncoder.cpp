/*
 * Turns a window of mel features into one embedding row per audio frame, using weights that are
 * packed once at construction. Two convolutions halve the time axis and the positions are added;
 * each layer then adds attention and feed-forward results onto the same activations `x`, and a
 * final normalisation precedes the callback. The stages share a leased workspace whose buffers
 * change meaning as they go: `projections` first holds the first convolution's output and later
 * queries, keys and values, while `normed` also receives the heads' output. The order of the
 * stages therefore matters, as each one overwrites what an earlier one has finished with.
 */
#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"

#include "Platform/CoreML/Whisper/MatrixProduct.hpp"
#include "Platform/CoreML/Whisper/WhisperKernels.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace platform {

namespace {

// Query rows handled by one mixHeads() task. It also fixes the capacity of the per-thread score
// buffers and of the `sums` array there, so a task must not take more rows than this.
constexpr std::size_t kQueryRowsPerTask = 96;
// Frames per feed-forward task: the block's inner activations [rows, feedForward] stay in the
// thread's cache between the two products, and a window never holds all of them at once.
constexpr std::size_t kFeedForwardRowsPerTask = 48;
// Their rows lie this many floats past a multiple of the feed-forward width, so that rows a
// multiple of 4 KB long do not all fall in one set of the first-level cache as the kernels read
// them side by side.
constexpr std::size_t kInnerRowPadding = 16;
// Encoders in use at once that keep their scratch memory between windows.
constexpr std::size_t kIdleWorkspaces = 2;

constexpr std::size_t kTaps = 3;

// Grows `buffer` to `count` once; later windows reuse it without clearing.
template <typename T>
T* reserve(std::vector<T>& buffer, std::size_t count)
{
    // The buffer does not shrink and keeps its old contents, so callers must write before they
    // read. Growth may move the storage, which invalidates pointers from earlier calls.
    if (buffer.size() < count) buffer.resize(count);
    return buffer.data();
}

// Scores of one task's block of query rows, per thread and kept for the thread's life.
float* scoreBlock(std::size_t count)
{
    // Thread-local storage lets tasks on different threads fill their scores without locking. A
    // thread that serves encoders of different sizes keeps the largest block it has needed.
    thread_local std::vector<float> scores;
    return reserve(scores, count);
}

// One feed-forward task's inner activations, per thread and kept for the thread's life.
float* innerBlock(std::size_t count)
{
    thread_local std::vector<float> inner;
    return reserve(inner, count);
}

// The same rows' softmax numerators as bfloat16 pairs.
std::uint32_t* pairedScoreBlock(std::size_t count)
{
    thread_local std::vector<std::uint32_t> pairs;
    return reserve(pairs, count);
}

// The softmax numerators of scores [rows, frames] as the left operand of the product with the
// values in `precision`, each row's sum into sums[row]: in place in float32, or as bfloat16 pairs
// beside them.
whisper::ProductOperand softmaxNumerators(float* scores, std::size_t rows, std::size_t frames,
                                          whisper::WeightPrecision precision, float* sums)
{
    // Any precision other than bfloat16 takes this path, which overwrites the scores. The rows are
    // not yet normalised: the caller has to divide by `sums` after the product.
    if (precision != whisper::WeightPrecision::bfloat16) {
        for (std::size_t r = 0; r < rows; ++r) sums[r] = whisper::softmaxNumerators(scores + r * frames, frames);
        return whisper::ProductOperand::matrix(scores, rows, frames, frames);
    }
    // Rounds up so that an odd last frame still gets a pair: 1500 frames need 750 pairs, 1501 need
    // 751.
    const std::size_t pairs = (frames + 1) / 2;
    std::uint32_t* paired = pairedScoreBlock(kQueryRowsPerTask * pairs);
    for (std::size_t r = 0; r < rows; ++r) {
        sums[r] = whisper::softmaxNumeratorPairs(scores + r * frames, frames, paired + r * pairs);
    }
    return whisper::ProductOperand::pairs(paired, rows, frames, pairs);
}

} // namespace

// Fills a [frames, width] table with sines in the first half of a row and cosines in the second.
// For width 4 the rates are 1 and 1/10000, so row t is sin(t), sin(t/10000), cos(t), cos(t/10000).
// An odd width leaves its last column at zero.
std::vector<float> WhisperEncoder::sinusoids(std::size_t frames, std::size_t width)
{
    const std::size_t half = width / 2;
    // With a single rate, `half - 1` would be zero, so the divisor falls back to 1.
    const double increment = std::log(10000.0) / static_cast<double>(half > 1 ? half - 1 : 1);
    std::vector<float> table(frames * width);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(t) * std::exp(-increment * static_cast<double>(i));
            table[t * width + i] = static_cast<float>(std::sin(angle));
            table[t * width + half + i] = static_cast<float>(std::cos(angle));
        }
    }
    return table;
}

WhisperEncoder::WhisperEncoder(const WhisperDimensions& dimensions, WhisperTensors tensors,
                               whisper::WeightPrecision precision)
    : dimensions_(dimensions),
      tensors_(std::move(tensors)),
      precision_(precision),
      workspaces_(std::make_unique<WorkspacePool<Workspace>>(kIdleWorkspaces))
{
    const std::int64_t d = dimensions_.width;
    // Refers to the member because the `tensors` parameter has already been moved from.
    const auto& w = tensors_;
    const auto width = static_cast<std::size_t>(d);
    const auto mels = static_cast<std::size_t>(dimensions_.melBins);
    conv1_ = convolutionWeights("conv1.weight", width, mels);
    conv1Bias_ = w.get("conv1.bias", {d});
    conv2_ = convolutionWeights("conv2.weight", width, width);
    conv2Bias_ = w.get("conv2.bias", {d});
    positions_ = w.get("embed_positions.weight", {dimensions_.audioFrames, d});
    finalNormWeight_ = w.get("layer_norm.weight", {d});
    finalNormBias_ = w.get("layer_norm.bias", {d});
    for (std::int64_t i = 0; i < dimensions_.encoderLayers; ++i) {
        layers_.push_back(bindLayer("layers." + std::to_string(i) + "."));
    }
}

// Reorders a kernel from [out, channels, taps] to [out, taps · channels], so that a convolution
// becomes a matrix product over the channels of three neighbouring frames laid end to end. With 80
// channels, output 0, channel 2, tap 1 moves from index 2 * 3 + 1 = 7 to 1 * 80 + 2 = 82.
whisper::PackedMatrix WhisperEncoder::convolutionWeights(const std::string& name, std::size_t out,
                                                         std::size_t channels) const
{
    const std::vector<std::int64_t> shape{static_cast<std::int64_t>(out), static_cast<std::int64_t>(channels),
                                          static_cast<std::int64_t>(kTaps)};
    const auto weight = tensors_.take(name, shape);
    std::vector<float> byTap(out * kTaps * channels);
    for (std::size_t o = 0; o < out; ++o) {
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t k = 0; k < kTaps; ++k) {
                byTap[(o * kTaps + k) * channels + c] = weight[(o * channels + c) * kTaps + k];
            }
        }
    }
    // Reordering does not change the values, so the precision of the tensor in the file still
    // describes `byTap`.
    return packed(byTap, out, kTaps * channels, tensors_.isFloat16(name, shape));
}

whisper::PackedMatrix WhisperEncoder::packed(const std::vector<float>& weight, std::size_t rows, std::size_t columns,
                                             bool exactInFloat16) const
{
    return whisper::PackedMatrix(weight.data(), rows, columns,
                                 whisper::PackedMatrix::elementFor(precision_, exactInFloat16));
}

whisper::PackedMatrix WhisperEncoder::packed(const std::string& name, std::size_t rows, std::size_t columns) const
{
    const std::vector<std::int64_t> shape{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(columns)};
    return packed(tensors_.take(name, shape), rows, columns, tensors_.isFloat16(name, shape));
}

// Stacks the query, key and value weights into one [3 · width, width] matrix, so a single product
// yields all three. The stacking order is a contract: packHeads() and mixHeads() expect queries at
// column 0, keys at `width` and values at 2 · `width` of a projection row.
WhisperEncoder::Layer WhisperEncoder::bindLayer(const std::string& prefix) const
{
    const std::int64_t d = dimensions_.width;
    const std::int64_t ff = dimensions_.encoderFeedForward;
    const auto width = static_cast<std::size_t>(d);
    const auto& w = tensors_;
    const std::string attention = prefix + "self_attn.";
    std::vector<float> stacked;
    stacked.reserve(3 * width * width);
    bool exactInFloat16 = true;
    for (const char* name : {"q_proj.weight", "k_proj.weight", "v_proj.weight"}) {
        const auto weight = w.take(attention + name, {d, d});
        stacked.insert(stacked.end(), weight.begin(), weight.end());
        // The stack is packed with one element type, so a single matrix not held as float16 clears
        // the flag for all three.
        exactInFloat16 = exactInFloat16 && w.isFloat16(attention + name, {d, d});
    }
    // No key bias is read, so the middle third has to stay zero for the shared product to leave
    // the keys unshifted.
    std::vector<float> stackedBias(3 * width, 0.0f);
    const float* queryBias = w.get(attention + "q_proj.bias", {d});
    const float* valueBias = w.get(attention + "v_proj.bias", {d});
    std::copy(queryBias, queryBias + width, stackedBias.begin());
    std::copy(valueBias, valueBias + width, stackedBias.begin() + static_cast<std::ptrdiff_t>(2 * width));
    return Layer{
        .attentionNormWeight = w.get(prefix + "self_attn_layer_norm.weight", {d}),
        .attentionNormBias = w.get(prefix + "self_attn_layer_norm.bias", {d}),
        .queryKeyValue = packed(stacked, 3 * width, width, exactInFloat16),
        .queryKeyValueBias = std::move(stackedBias),
        .output = packed(attention + "out_proj.weight", width, width),
        .outputBias = w.get(attention + "out_proj.bias", {d}),
        .feedForwardNormWeight = w.get(prefix + "final_layer_norm.weight", {d}),
        .feedForwardNormBias = w.get(prefix + "final_layer_norm.bias", {d}),
        .fc1 = packed(prefix + "fc1.weight", static_cast<std::size_t>(ff), width),
        .fc1Bias = w.get(prefix + "fc1.bias", {ff}),
        .fc2 = packed(prefix + "fc2.weight", width, static_cast<std::size_t>(ff)),
        .fc2Bias = w.get(prefix + "fc2.bias", {d}),
    };
}

// Runs the whole pipeline in scratch memory leased for this call, so concurrent calls do not share
// activations. The pointer given to `consume` refers to that memory, which a later window
// overwrites; the callback must copy whatever it wants to keep.
void WhisperEncoder::encode(const float* mel, const std::function<void(const float* embeddings)>& consume) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto lease = workspaces_->lease();
    Workspace& workspace = *lease;
    // Sizes are settled before any stage runs, since the stages take raw pointers without checking
    // them. At 1500 frames and width 384, `x` needs 576000 floats and `projections` three times
    // that.
    reserve(workspace.x, frames * d);
    reserve(workspace.normed, frames * d);
    reserve(workspace.projections, 3 * frames * d);

    convolutions(mel, workspace);
    for (const Layer& layer : layers_) {
        attention(layer, workspace);
        feedForward(layer, workspace);
    }
    float* x = workspace.x.data();
    whisper::layerNorm(x, frames, d, finalNormWeight_, finalNormBias_, x);
    consume(x);
}

void WhisperEncoder::convolutions(const float* mel, Workspace& workspace) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto mels = static_cast<std::size_t>(dimensions_.melBins);
    const auto melFrames = static_cast<std::size_t>(dimensions_.melFrames());
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    // melFrames = 2 · frames rows of width d: two thirds of the projections.
    float* hidden = workspace.projections.data();
    float* x = workspace.x.data();

    using whisper::ProductOperand;
    // The first convolution keeps the mel frame count and the second steps by two, for example
    // 3000 rows to 1500. `hidden` and `x` are separate buffers, so the second product does not
    // overwrite its own input.
    whisper::multiply(ProductOperand::convolution(mel, melFrames, mels, true, 1, melFrames), conv1_, conv1Bias_, hidden,
                      d, whisper::LinearOutput::gelu);
    whisper::multiply(ProductOperand::convolution(hidden, melFrames, d, false, 2, frames), conv2_, conv2Bias_, x, d,
                      whisper::LinearOutput::gelu);
    // The position table has the same [frames, width] layout as `x`, so one flat index serves
    // both. This has to follow the second product, which stores into `x`.
    WorkerPool::shared().parallelFor(frames, 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * d; i < end * d; ++i) x[i] += positions_[i];
    });
}

// Normalises into a separate buffer so that `x` stays untouched as the residual until the last
// product accumulates onto it.
void WhisperEncoder::attention(const Layer& layer, Workspace& workspace) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    float* x = workspace.x.data();
    float* normed = workspace.normed.data();

    whisper::layerNorm(x, frames, d, layer.attentionNormWeight, layer.attentionNormBias, normed);
    whisper::multiply(whisper::ProductOperand::matrix(normed, frames, d, d), layer.queryKeyValue,
                      layer.queryKeyValueBias.data(), workspace.projections.data(), 3 * d,
                      whisper::LinearOutput::store);
    packHeads(workspace);
    // Reusing `normed` is possible because its contents have already been projected; mixHeads()
    // reads the queries from `projections` and the packed keys and values.
    float* mixed = normed; // the heads' concatenated output
    mixHeads(workspace, mixed);
    whisper::multiply(whisper::ProductOperand::matrix(mixed, frames, d, d), layer.output, layer.outputBias, x, d,
                      whisper::LinearOutput::accumulate);
}

void WhisperEncoder::packHeads(Workspace& workspace) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto heads = static_cast<std::size_t>(dimensions_.encoderHeads);
    const std::size_t headWidth = d / heads;
    // The matrices are allocated the first time a workspace is used and refilled by pack() for
    // each layer and window after that.
    if (workspace.keys.empty()) {
        // The attention's products run in the encoder's precision too.
        const auto element = whisper::PackedMatrix::elementFor(precision_, false);
        for (std::size_t h = 0; h < heads; ++h) {
            // The shapes follow the two products: queries [rows, headWidth] against the keys give
            // scores [rows, frames], and those against the values give [rows, headWidth].
            workspace.keys.emplace_back(frames, headWidth, element);
            workspace.values.emplace_back(headWidth, frames, element);
        }
    }
    const float* key = workspace.projections.data() + d;
    const float* value = key + d;
    // The scores' scale rides on the keys.
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    WorkerPool::shared().parallelFor(2 * heads, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            // Even tasks pack keys and odd ones values, so task 5 packs the values of head 2. Each
            // task fills a different matrix.
            const std::size_t h = task / 2;
            if (task % 2 == 0) {
                // Both strides step over projection rows of 3 · d floats: keys take a frame per
                // packed row, while the values swap the strides and are transposed. Scaling the
                // keys once by 1/sqrt(headWidth), 0.125 for 64 columns, scales every score
                // computed from them.
                workspace.keys[h].pack(key + h * headWidth, 3 * d, 1, scale);
            } else {
                workspace.values[h].pack(value + h * headWidth, 1, 3 * d);
            }
        }
    });
}

// Computes softmax attention head by head from the queries and the matrices that packHeads() must
// have filled for the same layer. Each task writes its own rows and its own head's columns of
// `mixed`, so tasks do not overlap.
void WhisperEncoder::mixHeads(Workspace& workspace, float* mixed) const
{
    using whisper::ProductOperand;
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto heads = static_cast<std::size_t>(dimensions_.encoderHeads);
    const std::size_t headWidth = d / heads;
    const float* query = workspace.projections.data();
    // One task per (head, block of query rows).
    const std::size_t blocks = (frames + kQueryRowsPerTask - 1) / kQueryRowsPerTask;
    WorkerPool::shared().parallelFor(heads * blocks, 1, [&](std::size_t begin, std::size_t end) {
        float* scores = scoreBlock(kQueryRowsPerTask * frames);
        for (std::size_t task = begin; task < end; ++task) {
            // With 1500 frames there are 16 blocks per head, so task 37 is head 2, block 5: rows
            // from 480, and columns from 128 when a head is 64 wide. The last block holds the
            // remaining 60 rows.
            const std::size_t head = task / blocks;
            const std::size_t column = head * headWidth;
            const std::size_t firstRow = (task % blocks) * kQueryRowsPerTask;
            const std::size_t rows = std::min(kQueryRowsPerTask, frames - firstRow);
            whisper::multiplyInline(ProductOperand::matrix(query + firstRow * 3 * d + column, rows, headWidth, 3 * d),
                                    workspace.keys[head], nullptr, scores, frames, whisper::LinearOutput::store);
            float sums[kQueryRowsPerTask];
            float* out = mixed + firstRow * d + column;
            // softmaxNumerators() fills `sums` while the operand is being built, so the sums are
            // ready for the division below.
            whisper::multiplyInline(softmaxNumerators(scores, rows, frames, precision_, sums), workspace.values[head],
                                    nullptr, out, d, whisper::LinearOutput::store);
            // Dividing the head's output row is cheaper than dividing the row of scores.
            for (std::size_t r = 0; r < rows; ++r) {
                // The division can wait because the product is linear in the scores. Numerators 1
                // and 3 over values 10 and 20 give 70, and 70 / 4 = 17.5 equals 0.25 * 10 + 0.75 *
                // 20. It touches headWidth numbers per row instead of one per frame.
                const float inverse = 1.0f / sums[r];
                for (std::size_t i = 0; i < headWidth; ++i) out[r * d + i] *= inverse;
            }
        }
    });
}

// Carries a block of frames through normalisation, both products and the residual addition before
// taking the next. This works because no frame depends on another here, unlike in attention.
void WhisperEncoder::feedForward(const Layer& layer, Workspace& workspace) const
{
    using whisper::ProductOperand;
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto ff = static_cast<std::size_t>(dimensions_.encoderFeedForward);
    const std::size_t blocks = (frames + kFeedForwardRowsPerTask - 1) / kFeedForwardRowsPerTask;
    // Each task reads and writes its own frames only.
    WorkerPool::shared().parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        // For a feed-forward width of 2048 a row is 8192 bytes, exactly two 4 KB steps; the
        // padding makes it 8256. Both products must use this stride, and the padding floats are
        // not part of the `ff` columns they work on.
        const std::size_t innerStride = ff + kInnerRowPadding;
        float* inner = innerBlock(kFeedForwardRowsPerTask * innerStride);
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t first = task * kFeedForwardRowsPerTask;
            // 1500 frames make 32 blocks, the last with 1500 - 31 * 48 = 12 rows.
            const std::size_t rows = std::min(kFeedForwardRowsPerTask, frames - first);
            float* x = workspace.x.data() + first * d;
            float* normed = workspace.normed.data() + first * d;
            whisper::layerNormInline(x, rows, d, layer.feedForwardNormWeight, layer.feedForwardNormBias, normed);
            whisper::multiplyInline(ProductOperand::matrix(normed, rows, d, d), layer.fc1, layer.fc1Bias, inner,
                                    innerStride, whisper::LinearOutput::gelu);
            // Accumulates onto `x`, which still holds the residual because the normalised copy
            // went to `normed`.
            whisper::multiplyInline(ProductOperand::matrix(inner, rows, ff, innerStride), layer.fc2, layer.fc2Bias, x,
                                    d, whisper::LinearOutput::accumulate);
        }
    });
}

} // namespace platform
