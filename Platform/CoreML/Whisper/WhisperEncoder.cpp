#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"

#include "Platform/CoreML/Whisper/WhisperKernels.hpp"
#include "Platform/CoreML/Whisper/WorkerPool.hpp"

#include <cblas.h>
#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace {

constexpr std::size_t kQueryRowsPerTask = 128;

// Columns [in·3] of a kernel-3, padding-1 convolution, one row per output step, laid out
// like the checkpoint's [out, in, 3] weights. `at(step, channel)` reads the input.
template <typename Reader>
std::vector<float> unfold(std::size_t outputSteps, std::size_t inputSteps, std::size_t channels, std::size_t stride,
                          Reader at) {
    std::vector<float> columns(outputSteps * channels * 3);
    for (std::size_t t = 0; t < outputSteps; ++t) {
        float* row = columns.data() + t * channels * 3;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto source = static_cast<std::ptrdiff_t>(t * stride + k) - 1;
            const bool inside = source >= 0 && static_cast<std::size_t>(source) < inputSteps;
            for (std::size_t c = 0; c < channels; ++c) {
                row[c * 3 + k] = inside ? at(static_cast<std::size_t>(source), c) : 0.0f;
            }
        }
    }
    return columns;
}

} // namespace

std::vector<float> WhisperEncoder::sinusoids(std::size_t frames, std::size_t width) {
    const std::size_t half = width / 2;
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

WhisperEncoder::WhisperEncoder(const WhisperDimensions& dimensions, WhisperTensors tensors)
    : dimensions_(dimensions), tensors_(std::move(tensors)) {
    const std::int64_t d = dimensions_.width;
    const std::int64_t ff = dimensions_.encoderFeedForward;
    const auto& w = tensors_;
    conv1Weight_ = w.get("conv1.weight", {d, dimensions_.melBins, 3});
    conv1Bias_ = w.get("conv1.bias", {d});
    conv2Weight_ = w.get("conv2.weight", {d, d, 3});
    conv2Bias_ = w.get("conv2.bias", {d});
    positions_ = w.get("embed_positions.weight", {dimensions_.audioFrames, d});
    finalNormWeight_ = w.get("layer_norm.weight", {d});
    finalNormBias_ = w.get("layer_norm.bias", {d});
    for (std::int64_t i = 0; i < dimensions_.encoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        layers_.push_back(Layer{
            .attentionNormWeight = w.get(p + "self_attn_layer_norm.weight", {d}),
            .attentionNormBias = w.get(p + "self_attn_layer_norm.bias", {d}),
            .queryWeight = w.get(p + "self_attn.q_proj.weight", {d, d}),
            .queryBias = w.get(p + "self_attn.q_proj.bias", {d}),
            .keyWeight = w.get(p + "self_attn.k_proj.weight", {d, d}),
            .valueWeight = w.get(p + "self_attn.v_proj.weight", {d, d}),
            .valueBias = w.get(p + "self_attn.v_proj.bias", {d}),
            .outputWeight = w.get(p + "self_attn.out_proj.weight", {d, d}),
            .outputBias = w.get(p + "self_attn.out_proj.bias", {d}),
            .mlpNormWeight = w.get(p + "final_layer_norm.weight", {d}),
            .mlpNormBias = w.get(p + "final_layer_norm.bias", {d}),
            .fc1Weight = w.get(p + "fc1.weight", {ff, d}),
            .fc1Bias = w.get(p + "fc1.bias", {ff}),
            .fc2Weight = w.get(p + "fc2.weight", {d, ff}),
            .fc2Bias = w.get(p + "fc2.bias", {d}),
        });
    }
}

std::vector<float> WhisperEncoder::encode(const float* mel) const {
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto mels = static_cast<std::size_t>(dimensions_.melBins);
    const auto melFrames = static_cast<std::size_t>(dimensions_.melFrames());
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);

    std::vector<float> hidden(melFrames * d);
    {
        const auto columns = unfold(melFrames, melFrames, mels, 1,
                                    [mel, melFrames](std::size_t t, std::size_t c) { return mel[c * melFrames + t]; });
        whisper::linear(columns.data(), melFrames, mels * 3, conv1Weight_, conv1Bias_, d, hidden.data());
    }
    whisper::gelu(hidden.data(), hidden.size());

    std::vector<float> x(frames * d);
    {
        const auto columns =
            unfold(frames, melFrames, d, 2, [&hidden, d](std::size_t t, std::size_t c) { return hidden[t * d + c]; });
        hidden = {};
        whisper::linear(columns.data(), frames, d * 3, conv2Weight_, conv2Bias_, d, x.data());
    }
    whisper::gelu(x.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += positions_[i];
    }

    for (const Layer& layer : layers_) {
        attention(layer, x);
        feedForward(layer, x);
    }
    whisper::layerNorm(x.data(), frames, d, finalNormWeight_, finalNormBias_, x.data());
    return x;
}

void WhisperEncoder::attention(const Layer& layer, std::vector<float>& x) const {
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto heads = static_cast<std::size_t>(dimensions_.encoderHeads);
    const std::size_t headWidth = d / heads;
    const auto n = static_cast<blasint>(frames);
    const auto ld = static_cast<blasint>(d);
    const auto dh = static_cast<blasint>(headWidth);

    std::vector<float> normed(frames * d);
    whisper::layerNorm(x.data(), frames, d, layer.attentionNormWeight, layer.attentionNormBias, normed.data());
    std::vector<float> query(frames * d);
    std::vector<float> key(frames * d);
    std::vector<float> value(frames * d);
    whisper::linear(normed.data(), frames, d, layer.queryWeight, layer.queryBias, d, query.data());
    whisper::linear(normed.data(), frames, d, layer.keyWeight, nullptr, d, key.data());
    whisper::linear(normed.data(), frames, d, layer.valueWeight, layer.valueBias, d, value.data());

    std::vector<float>& mixed = normed; // reused as the heads' concatenated output
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    // One task per (head, block of query rows); each keeps its own block of scores.
    const std::size_t blocks = (frames + kQueryRowsPerTask - 1) / kQueryRowsPerTask;
    WorkerPool::shared().parallelFor(heads * blocks, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(kQueryRowsPerTask * frames);
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t column = (task / blocks) * headWidth;
            const std::size_t firstRow = (task % blocks) * kQueryRowsPerTask;
            const std::size_t rows = std::min(kQueryRowsPerTask, frames - firstRow);
            const auto m = static_cast<blasint>(rows);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, dh, 1.0f, query.data() + firstRow * d + column,
                        ld, key.data() + column, ld, 0.0f, scores.data(), n);
            whisper::softmaxRowsInline(scores.data(), rows, frames, scale);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, dh, n, 1.0f, scores.data(), n,
                        value.data() + column, ld, 0.0f, mixed.data() + firstRow * d + column, ld);
        }
    });
    whisper::linear(mixed.data(), frames, d, layer.outputWeight, layer.outputBias, d, query.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += query[i];
    }
}

void WhisperEncoder::feedForward(const Layer& layer, std::vector<float>& x) const {
    const auto d = static_cast<std::size_t>(dimensions_.width);
    const auto frames = static_cast<std::size_t>(dimensions_.audioFrames);
    const auto ff = static_cast<std::size_t>(dimensions_.encoderFeedForward);
    std::vector<float> normed(frames * d);
    whisper::layerNorm(x.data(), frames, d, layer.mlpNormWeight, layer.mlpNormBias, normed.data());
    std::vector<float> inner(frames * ff);
    whisper::linear(normed.data(), frames, d, layer.fc1Weight, layer.fc1Bias, ff, inner.data());
    whisper::gelu(inner.data(), inner.size());
    whisper::linear(inner.data(), frames, ff, layer.fc2Weight, layer.fc2Bias, d, normed.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += normed[i];
    }
}

} // namespace platform
