/*
 * Runs a Whisper decoder one token at a time: the token's and position's embeddings are summed
 * into a vector that passes through each layer's self-attention, cross-attention and feed-forward
 * block, each adding its output to it, and is then multiplied by the token embedding to give
 * logits. The constructor binds the weights and gathers the matrices that steps read in one
 * buffer. The public order is one crossAttention(encoderOutput) per window, then a step per token
 * that takes its result through Step::crossAttention. A step only reads the key and value caches;
 * its new keys and values come back in Result, and within the step they stand in for the cache at
 * the positions that updateMask marks.
 */
#include "Platform/CoreML/Whisper/WhisperDecoder.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/MappedFile.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/MatrixProduct.hpp"
#include "Platform/CoreML/Whisper/WhisperKernels.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// Mask values at or below this contribute exp(-1000) = 0 in float32 and are skipped.
constexpr float kClosed = -1000.0f;

// Audio frames per cross-attention task: enough blocks to spread a window over every core, each
// block's scores small enough to stay in the cache between its keys and its values.
constexpr std::size_t kFramesPerTask = 64;

// Elements of the key and value caches one self-attention task reads at least.
constexpr std::size_t kCacheElementsPerTask = 1 << 15;

// Rows of a float16 cache, `stride` apart.
struct CacheRows {
    const Float16* cache;
    // The full cache length, which is more than the columns read when the attended part is
    // shorter.
    std::size_t stride;
    std::size_t rows;
};

// mixed[i] = Σ_s weights[s] · (s in `updated` ? fresh[i] : values.cache[i·stride + s]) for
// i < values.rows, s < weights.size(): the runs of the cache between updated positions go through
// the float16 product, which so never reads what an updated position holds. `updated` is
// ascending; `part` is scratch of values.rows.
void mixValues(const CacheRows& values, std::span<const float> weights, std::span<const std::size_t> updated,
               const float* fresh, float* mixed, float* part)
{
    // The runs and the fresh values are all added to `mixed`, so it has to start at zero.
    std::fill(mixed, mixed + values.rows, 0.0f);
    std::size_t start = 0;
    // With 6 weights and `updated` = {2, 4}, the runs are [0, 2), [3, 4) and [5, 6).
    const auto addRun = [&](std::size_t end) {
        // Neighbouring updated positions, or one at either end, leave an empty run.
        if (end == start) return;
        whisper::halfMatrixVector(whisper::fastestProductKernel(), values.cache + start, values.stride, values.rows,
                                  end - start, weights.data() + start, part);
        // The product goes to `part` first, so that the sums of earlier runs in `mixed` survive.
        for (std::size_t i = 0; i < values.rows; ++i) mixed[i] += part[i];
    };
    for (const std::size_t s : updated) {
        addRun(s);
        for (std::size_t i = 0; i < values.rows; ++i) mixed[i] += weights[s] * fresh[i];
        start = s + 1;
    }
    // The tail after the last updated position, or the whole row when nothing is updated.
    addRun(weights.size());
}

// The residual addition that ends each block of a layer; `y` has to be at least as long as `x`.
void addInto(std::vector<float>& x, const std::vector<float>& y)
{
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Writes [frames, width] rearranged in the order a step reads it, in float16: per head, per block
// of frames, one contiguous [count, headWidth] time-major or, with `transposeBlocks`,
// [headWidth, count] channel-major; the block of head h from frame `first` on starts at
// (h·frames + first)·headWidth.
void arrangeInStepOrder(const std::vector<float>& timeMajor, std::size_t frames, std::size_t width,
                        std::size_t headWidth, bool transposeBlocks, Float16* arranged)
{
    // Rounded up, so the last block may be short: 1500 frames make 24 blocks, the last with 1500 -
    // 23·64 = 28 frames.
    const std::size_t blocks = (frames + kFramesPerTask - 1) / kFramesPerTask;
    // Tasks count through the blocks of head 0, then those of head 1, and so on. Each writes its
    // own range of `arranged`, so they need no lock.
    WorkerPool::shared().parallelFor(width / headWidth * blocks, 1, [&](std::size_t begin, std::size_t end) {
        // One block in float32, narrowed in bulk: [kFramesPerTask·headWidth].
        thread_local std::vector<float> block;
        // The buffer outlives the call on its thread, and another call may have a different head
        // width.
        block.resize(kFramesPerTask * headWidth);
        for (std::size_t task = begin; task < end; ++task) {
            // With 24 blocks per head, task 50 is head 2, block 2, which starts at frame 128.
            const std::size_t head = task / blocks;
            const std::size_t first = (task % blocks) * kFramesPerTask;
            const std::size_t count = std::min(kFramesPerTask, frames - first);
            for (std::size_t f = 0; f < count; ++f) {
                const float* source = timeMajor.data() + (first + f) * width + head * headWidth;
                for (std::size_t c = 0; c < headWidth; ++c) {
                    // The transposed stride is `count`, not kFramesPerTask, so a short last block
                    // stays contiguous too. The step's cross-attention reads the keys with the
                    // same stride.
                    block[transposeBlocks ? c * count + f : f * headWidth + c] = source[c];
                }
            }
            // Blocks before this one in the head are full, so the offset needs only `first`: with
            // 1500 frames and a head width of 64, head 1 from frame 64 starts at (1500 + 64)·64 =
            // 100096.
            float16::fromFloat(block.data(), arranged + (head * frames + first) * headWidth, count * headWidth);
        }
    });
}

// Matrices gathered for the steps start on cache lines, and are copied in pieces of this size
// on every core.
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kCopiedBytesPerTask = std::size_t{1} << 20;

// Rounds up to a whole number of cache lines: 1 and 64 give 64, 65 gives 128, 0 stays 0.
std::size_t alignedUp(std::size_t bytes)
{
    return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// One past the last cache position that the step can see.
std::size_t attendedLength(const WhisperDecoder::Step& step)
{
    // Searches from the end, so closed positions before the last open one stay in the range and
    // are left to the mask. A position that this step updates counts even if its padding mask is
    // closed. With 8 positions, 0 to 2 open and 3 updated, the result is 4.
    for (std::size_t s = step.cacheSize; s > 0; --s) {
        if (step.updateMask[s - 1] != 0 || step.paddingMask[s - 1].toFloat() > kClosed) return s;
    }
    return step.cacheSize; // nothing open: the softmax then spreads over every position
}

// Bytes of a matrix of `count` elements where `rows` holds it.
std::span<const std::byte> bytesOf(const whisper::WeightRows& rows, std::size_t count)
{
    // `half` decides which of the two pointers is in use; the byte count follows from that element
    // type.
    return rows.half != nullptr ? std::as_bytes(std::span(rows.half, count))
                                : std::as_bytes(std::span(rows.single, count));
}

} // namespace

// Binds each weight by name and expected shape. Throws std::runtime_error for an alignment head
// that the model does not have.
WhisperDecoder::WhisperDecoder(const WhisperDimensions& dimensions, WhisperTensors tensors,
                               AlignmentHeads alignmentHeads)
    : dimensions_(dimensions), tensors_(std::move(tensors)), alignmentHeads_(std::move(alignmentHeads))
{
    const std::int64_t d = dimensions_.width;
    const std::int64_t ff = dimensions_.decoderFeedForward;
    tokenEmbedding_ = tensors_.rows("embed_tokens.weight", {dimensions_.vocabulary, d});
    positionEmbedding_ = tensors_.get("embed_positions.weight", {dimensions_.textPositions, d});
    finalNormWeight_ = tensors_.get("layer_norm.weight", {d});
    finalNormBias_ = tensors_.get("layer_norm.bias", {d});
    for (std::int64_t i = 0; i < dimensions_.decoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        // The cross-attention key and value projections are packed separately because they
        // multiply a whole window of frames at once, whereas the other matrices multiply one
        // vector per step.
        layers_.push_back(Layer{
            .self = WhisperAttentionWeights::bind(tensors_, d, p + "self_attn", p + "self_attn_layer_norm"),
            .cross = WhisperAttentionWeights::bind(tensors_, d, p + "encoder_attn", p + "encoder_attn_layer_norm"),
            .feedForward = WhisperFeedForwardWeights::bind(tensors_, d, ff, p),
            .crossKey = crossProjection(p + "encoder_attn.k_proj.weight"),
            .crossValue = crossProjection(p + "encoder_attn.v_proj.weight"),
        });
    }
    // Later code uses these indices without checking them again: a layer out of range would never
    // match yet still count in the average, and a head out of range would index past the scores.
    for (const auto& [layer, head] : alignmentHeads_) {
        if (layer < 0 || layer >= dimensions_.decoderLayers || head < 0 || head >= dimensions_.decoderHeads) {
            throw std::runtime_error("alignment head (" + std::to_string(layer) + ", " + std::to_string(head) +
                                     ") does not exist");
        }
    }
    // Comes last because it redirects the weight pointers of every layer, which must all be bound
    // by then.
    gatherStepMatrices();
}

// Packs one square projection for crossAttention(encoderOutput). The packed element type is chosen
// with regard to whether the tensor is float16.
whisper::PackedMatrix WhisperDecoder::crossProjection(const std::string& name) const
{
    const auto width = static_cast<std::size_t>(dimensions_.width);
    const std::vector<std::int64_t> shape{dimensions_.width, dimensions_.width};
    return whisper::PackedMatrix(
        tensors_.take(name, shape).data(), width, width,
        whisper::PackedMatrix::elementFor(whisper::WeightPrecision::float32, tensors_.isFloat16(name, shape)));
}

// Copies the matrices that a step multiplies by into one large-page buffer, roughly in the order a
// step reads them, and points the weights at the copies. Biases, norms and the position embedding
// stay where they were bound.
void WhisperDecoder::gatherStepMatrices()
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto ff = static_cast<std::size_t>(dimensions_.decoderFeedForward);
    // Holds pointers to the weight members so that they can be redirected below; layers_ must not
    // grow while they are in use.
    std::vector<std::pair<whisper::WeightRows*, std::size_t>> matrices{
        {&tokenEmbedding_, static_cast<std::size_t>(dimensions_.vocabulary) * d}};
    for (Layer& layer : layers_) {
        // The cross-attention key and value weights are left out, since steps read their products
        // from WhisperCrossAttention instead.
        for (whisper::WeightRows* rows :
             {&layer.self.queryWeight, &layer.self.keyWeight, &layer.self.valueWeight, &layer.self.outputWeight,
              &layer.cross.queryWeight, &layer.cross.outputWeight}) {
            matrices.emplace_back(rows, d * d);
        }
        matrices.emplace_back(&layer.feedForward.fc1Weight, ff * d);
        matrices.emplace_back(&layer.feedForward.fc2Weight, d * ff);
    }
    // Sized with the same rounding as the advance of `next` below; if the two differed, the copies
    // could run past the buffer.
    std::size_t total = 0;
    for (const auto& [rows, count] : matrices) total += alignedUp(bytesOf(*rows, count).size());
    stepMatrices_ = whisper::LargePageBuffer(total);
    std::byte* next = stepMatrices_.data();
    for (const auto& [rows, count] : matrices) {
        const auto source = bytesOf(*rows, count);
        // The copy has to be complete when parallelFor returns, because the source pages are given
        // up next.
        WorkerPool::shared().parallelFor(source.size(), kCopiedBytesPerTask, [&](std::size_t begin, std::size_t end) {
            std::memcpy(next + begin, source.data() + begin, end - begin);
        });
        // Done after each matrix rather than at the end, so the mapped pages and the copies of all
        // matrices are not held together.
        MappedFile::dropPages(source);
        *rows = rows->half != nullptr ? whisper::WeightRows{.half = reinterpret_cast<const Float16*>(next)}
                                      : whisper::WeightRows{.single = reinterpret_cast<const float*>(next)};
        // `source` was taken before the pointer was redirected, so its size is still that of the
        // matrix just copied.
        next += alignedUp(source.size());
    }
}

// Projects one window's encoder output, contiguous [audioFrames, width], to the keys and values of
// each layer. A step reads them with the same frame count, head width and block size, so the
// result fits only a decoder of the same dimensions.
std::shared_ptr<const WhisperCrossAttention> WhisperDecoder::crossAttention(const float* encoderOutput) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const std::size_t headWidth = d / static_cast<std::size_t>(dimensions_.decoderHeads);
    auto cross = std::make_shared<WhisperCrossAttention>();
    // Set before keys() and values() are called, as both compute their offsets from it.
    cross->layerSize = frames * d;
    // The first factor of 2 is for keys and values. With 4 layers, 1500 frames and a width of 384,
    // layerSize is 576000 and the buffer takes 2·4·576000·2 = 9216000 bytes.
    cross->storage = whisper::LargePageBuffer(2 * layers_.size() * cross->layerSize * sizeof(Float16));
    std::vector<float> product(frames * d); // [frames, width], the keys and then the values
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& layer = layers_[l];
        const auto input = whisper::ProductOperand::matrix(encoderOutput, frames, d, d);
        whisper::multiply(input, layer.crossKey, nullptr, product.data(), d, whisper::LinearOutput::store);
        // The keys must be arranged before the value product overwrites `product`. The key
        // projection has no bias, the value projection has one.
        arrangeInStepOrder(product, frames, d, headWidth, true, cross->keys(l));
        whisper::multiply(input, layer.crossValue, layer.cross.valueBias, product.data(), d,
                          whisper::LinearOutput::store);
        arrangeInStepOrder(product, frames, d, headWidth, false, cross->values(l));
    }
    return cross;
}

// Computes the logits that follow one token. Throws MLModelError for a token or position out of
// range, before either is used as a row index. Step::crossAttention must be set, and the masks
// must cover cacheSize positions.
WhisperDecoder::Result WhisperDecoder::step(const Step& step) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    if (step.token < 0 || step.token >= dimensions_.vocabulary) {
        throw MLModelError(MLModelError::Code::generic,
                           "input_ids holds token " + std::to_string(step.token) + ", outside the vocabulary");
    }
    if (step.position < 0 || step.position >= dimensions_.textPositions) {
        throw MLModelError(MLModelError::Code::generic,
                           "cache_length " + std::to_string(step.position) + " is beyond the decoder's positions");
    }
    Result result;
    // One row of `width` per layer, which selfAttention fills in place.
    result.keyUpdate.resize(layers_.size() * d);
    result.valueUpdate.resize(layers_.size() * d);
    // Starts at zero because each alignment head adds its weights; without alignment heads it
    // stays empty.
    if (hasAlignmentHeads()) result.alignment.assign(static_cast<std::size_t>(dimensions_.audioFrames), 0.0f);

    std::vector<float> x(d);
    const whisper::WeightRows token = tokenEmbedding_.from(static_cast<std::size_t>(step.token), d);
    if (token.half != nullptr) {
        float16::toFloat(token.half, x.data(), d);
    } else {
        std::copy(token.single, token.single + d, x.begin());
    }
    // The position selects the embedding row only; where the new key and value belong in the cache
    // comes from updateMask.
    const float* position = positionEmbedding_ + static_cast<std::size_t>(step.position) * d;
    for (std::size_t i = 0; i < d; ++i) x[i] += position[i];

    // The masks are the same for all layers, so the range is found once.
    const std::size_t attended = attendedLength(step);
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        selfAttention(step, l, attended, x, result);
        crossAttention(step, l, x, result);
        feedForward(layers_[l], x);
    }
    whisper::layerNorm(x.data(), 1, d, finalNormWeight_, finalNormBias_, x.data());
    result.logits.resize(static_cast<std::size_t>(dimensions_.vocabulary));
    // The token embedding serves as the output matrix as well, one row per vocabulary entry and
    // without a bias. The logits are left unnormalised.
    whisper::linearVector(x.data(), d, {{tokenEmbedding_, nullptr, result.logits.data(), result.logits.size()}});
    if (hasAlignmentHeads()) {
        // Turns the sum over the heads into their mean. Each head's weights sum to about 1, so the
        // mean does too.
        const float share = 1.0f / static_cast<float>(alignmentHeads_.size());
        for (float& weight : result.alignment) weight *= share;
    }
    return result;
}

// Attends from the current token to the first `attended` cache positions, and leaves this layer's
// new key and value in `result`.
void WhisperDecoder::selfAttention(const Step& step, std::size_t layerIndex, std::size_t attended,
                                   std::vector<float>& x, Result& result) const
{
    const Attention& attention = layers_[layerIndex].self;
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto heads = static_cast<std::size_t>(dimensions_.decoderHeads);
    const std::size_t headWidth = d / heads;

    std::vector<float> normed(d);
    whisper::layerNorm(x.data(), 1, d, attention.normWeight, attention.normBias, normed.data());
    std::vector<float> query(d);
    // Written by the products below and then read again in this call, in place of the cache at
    // updated positions.
    float* key = result.keyUpdate.data() + layerIndex * d;
    float* value = result.valueUpdate.data() + layerIndex * d;
    // All three products read the same normalised input, so they go in one call.
    whisper::linearVector(normed.data(), d,
                          {{attention.queryWeight, attention.queryBias, query.data(), d},
                           {attention.keyWeight, nullptr, key, d},
                           {attention.valueWeight, attention.valueBias, value, d}});

    const std::size_t n = attended;
    std::vector<float> mask(n);
    for (std::size_t s = 0; s < n; ++s) mask[s] = step.paddingMask[s].toFloat();
    std::vector<std::size_t> updated; // the attended positions that take this step's key and value
    // Collected in ascending order, which mixValues relies on to split the cache into runs.
    for (std::size_t s = 0; s < n; ++s) {
        if (step.updateMask[s] != 0) updated.push_back(s);
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    std::vector<float> mixed(d);
    // A short context is a few kilobytes per head: it runs on this thread rather than paying
    // for the hand-off.
    const std::size_t grain =
        std::max<std::size_t>(1, kCacheElementsPerTask / std::max<std::size_t>(1, 2 * headWidth * n));
    // Each task takes `grain` heads. With a head width of 64, 8 positions give 32768 / (2·64·8) =
    // 32 heads per task, so up to 32 heads stay together; 224 positions give 32768 / 28672 = 1.
    WorkerPool::shared().parallelFor(heads, grain, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(n);
        std::vector<float> part(headWidth);
        for (std::size_t h = begin; h < end; ++h) {
            const std::size_t first = h * headWidth;
            // The head's cache rows [headWidth, cacheSize], read as float16 in place.
            const std::size_t row = (layerIndex * d + first) * step.cacheSize;
            // Scores all n positions in one product, updated ones included; what those hold in the
            // cache does not matter, as their scores are replaced next.
            whisper::halfTransposedMatrixVector(step.keyCache + row, step.cacheSize, headWidth, n, query.data() + first,
                                                scores.data());
            // Has to follow the product above, which would otherwise overwrite these scores.
            for (const std::size_t s : updated) {
                whisper::matrixVector(key + first, headWidth, 1, headWidth, query.data() + first, 1.0f, &scores[s]);
            }
            // The mask is added after scaling, so that its values act at full strength.
            for (std::size_t s = 0; s < n; ++s) scores[s] = scores[s] * scale + mask[s];
            whisper::softmaxRowsInline(scores.data(), 1, n, 1.0f);
            // Each head writes only its own headWidth elements of `mixed`, so the tasks do not
            // collide.
            mixValues({.cache = step.valueCache + row, .stride = step.cacheSize, .rows = headWidth}, scores, updated,
                      value + first, mixed.data() + first, part.data());
        }
    });
    // `normed` is free once the projections are done, so it takes the output.
    whisper::linearVector(mixed.data(), d, {{attention.outputWeight, attention.outputBias, normed.data(), d}});
    addInto(x, normed);
}

// Attends from the current token to every audio frame, with a softmax computed block by block and
// joined afterwards. Adds the weights of this layer's alignment heads to result.alignment.
void WhisperDecoder::crossAttention(const Step& step, std::size_t layerIndex, std::vector<float>& x,
                                    Result& result) const
{
    const Attention& attention = layers_[layerIndex].cross;
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto heads = static_cast<std::size_t>(dimensions_.decoderHeads);
    const std::size_t headWidth = d / heads;
    const Float16* keys = step.crossAttention->keys(layerIndex);
    const Float16* values = step.crossAttention->values(layerIndex);

    std::vector<float> normed(d);
    whisper::layerNorm(x.data(), 1, d, attention.normWeight, attention.normBias, normed.data());
    std::vector<float> query(d);
    whisper::linearVector(normed.data(), d, {{attention.queryWeight, attention.queryBias, query.data(), d}});
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    // Scaling the query scales every score and is cheaper: 384 products at a width of 384, against
    // 9000 for the scores of 6 heads over 1500 frames.
    for (float& q : query) q *= scale;

    // Keys and values of all frames are the bulk of the reading, so each task takes a block of
    // frames, every head, and reads the block's keys and values once, in one parallel pass:
    // its scores, their exponentials against the block's own maximum, their sum and the
    // block's weighted values. The blocks' parts are then rescaled to each head's overall
    // maximum and added up.
    const std::size_t blocks = (frames + kFramesPerTask - 1) / kFramesPerTask;
    std::vector<float> scores(heads * frames);      // [heads, frames], exponentials once the pass is done
    std::vector<float> blockMaxima(blocks * heads); // [blocks, heads]
    std::vector<float> blockSums(blocks * heads);   // [blocks, heads]
    std::vector<float> blockMixed(blocks * d);      // [blocks, heads·headWidth]
    WorkerPool::shared().parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            const std::size_t first = b * kFramesPerTask;
            const std::size_t count = std::min(kFramesPerTask, frames - first);
            for (std::size_t h = 0; h < heads; ++h) {
                const std::size_t column = h * headWidth;
                float* block = scores.data() + h * frames + first;
                // The block's place as arrangeInStepOrder laid it out; both have to use the same
                // kFramesPerTask.
                const std::size_t offset = (h * frames + first) * headWidth;
                whisper::halfTransposedMatrixVector(keys + offset, count, headWidth, count, query.data() + column,
                                                    block);
                const std::size_t part = b * heads + h;
                // The head's overall maximum is not known until all blocks are done. With the
                // block's own maximum subtracted, the exponentials are at most 1 and cannot
                // overflow.
                blockMaxima[part] = whisper::largest(block, count);
                blockSums[part] = whisper::exponentiate(block, count, blockMaxima[part]);
                // Weights the values with exponentials that are not yet normalised; the rescaling
                // and division below make up for it.
                whisper::halfTransposedMatrixVector(values + offset, headWidth, count, headWidth, block,
                                                    blockMixed.data() + b * d + column);
            }
        }
    });
    std::vector<float> mixed(d, 0.0f);
    std::vector<float> totals(heads, 0.0f);
    std::vector<float> rescales(blocks * heads); // [blocks, heads]: exp(block maximum - head maximum)
    for (std::size_t h = 0; h < heads; ++h) {
        float maximum = -std::numeric_limits<float>::infinity();
        for (std::size_t b = 0; b < blocks; ++b) maximum = std::max(maximum, blockMaxima[b * heads + h]);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t part = b * heads + h;
            // exp(s - M) = exp(s - m)·exp(m - M) for block maximum m and head maximum M. With
            // block maxima 3 and 5, the factors are exp(-2) ≈ 0.135 and 1.
            rescales[part] = std::exp(blockMaxima[part] - maximum);
            totals[h] += rescales[part] * blockSums[part];
            const float* partMixed = blockMixed.data() + b * d + h * headWidth;
            for (std::size_t i = 0; i < headWidth; ++i) mixed[h * headWidth + i] += rescales[part] * partMixed[i];
        }
        // For finite scores the total is at least about 1, because the block with the head's
        // maximum has factor 1 and contains exp(0) = 1.
        for (std::size_t i = 0; i < headWidth; ++i) mixed[h * headWidth + i] /= totals[h];
    }
    for (const auto& [layer, head] : alignmentHeads_) {
        if (static_cast<std::size_t>(layer) != layerIndex) continue;
        const auto h = static_cast<std::size_t>(head);
        const float* weights = scores.data() + h * frames;
        for (std::size_t f = 0; f < frames; ++f) {
            // `scores` still holds exponentials relative to each block's maximum, so a frame needs
            // its block's factor and the head's total to become a softmax weight: frame 130 uses
            // the factor of block 130 / 64 = 2.
            result.alignment[f] += weights[f] * rescales[(f / kFramesPerTask) * heads + h] / totals[h];
        }
    }
    whisper::linearVector(mixed.data(), d, {{attention.outputWeight, attention.outputBias, normed.data(), d}});
    addInto(x, normed);
}

// Normalises, widens to decoderFeedForward elements, applies GELU, narrows back to the width and
// adds the result to `x`. It works on the current token alone and needs no cache.
void WhisperDecoder::feedForward(const Layer& layer, std::vector<float>& x) const
{
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto ff = static_cast<std::size_t>(dimensions_.decoderFeedForward);
    std::vector<float> normed(d);
    whisper::layerNorm(x.data(), 1, d, layer.feedForward.normWeight, layer.feedForward.normBias, normed.data());
    std::vector<float> inner(ff);
    whisper::linearVector(normed.data(), d,
                          {{layer.feedForward.fc1Weight, layer.feedForward.fc1Bias, inner.data(), ff}});
    whisper::gelu(inner.data(), inner.size());
    // Overwrites `normed`, whose contents were last needed by the first product.
    whisper::linearVector(inner.data(), ff,
                          {{layer.feedForward.fc2Weight, layer.feedForward.fc2Bias, normed.data(), d}});
    addInto(x, normed);
}

} // namespace platform
