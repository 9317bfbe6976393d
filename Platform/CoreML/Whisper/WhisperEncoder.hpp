#pragma once

#include "Platform/CoreML/Whisper/PackedMatrix.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/CoreML/Whisper/WhisperTensors.hpp"
#include "Platform/CoreML/Whisper/WorkspacePool.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Whisper's audio encoder: two convolutions with GELU (the second halving time), sinusoidal
// positions, pre-norm transformer blocks, final LayerNorm. Stateless after construction apart
// from reusable scratch memory, so encode() may run on several threads at once.
class WhisperEncoder {
public:
    // Binds the tensors (named as in the checkpoint below "model.encoder.") and packs the
    // products' weights in `precision` (bfloat16 only where whisper::canRunBFloat16() holds), at
    // half precision in memory either way when the model stores them so; throws MLModelError
    // when a tensor is missing or has the wrong shape.
    WhisperEncoder(const WhisperDimensions& dimensions, WhisperTensors tensors,
                   whisper::WeightPrecision precision = whisper::WeightPrecision::float32);

    // mel [melBins, melFrames] band-major → embeddings [audioFrames, width] time-major,
    // handed to `consume` while they are still in the encoder's scratch memory (valid only
    // during the call), so a window's output is not copied.
    void encode(const float* mel, const std::function<void(const float* embeddings)>& consume) const;

    [[nodiscard]] const WhisperDimensions& dimensions() const { return dimensions_; }

    // Whisper's fixed positions: [sin(t·f_i) | cos(t·f_i)], f_i = 10000^(-i/(width/2-1)).
    static std::vector<float> sinusoids(std::size_t frames, std::size_t width);

private:
    // A block's weights, the matrices packed for the product kernels at load.
    struct Layer {
        const float* attentionNormWeight;
        const float* attentionNormBias;
        whisper::PackedMatrix queryKeyValue;  // query, key and value weights stacked: [3·width, width]
        std::vector<float> queryKeyValueBias; // [3·width], zero for the key
        whisper::PackedMatrix output;         // [width, width]
        const float* outputBias;
        const float* feedForwardNormWeight;
        const float* feedForwardNormBias;
        whisper::PackedMatrix fc1; // [feedForward, width]
        const float* fc1Bias;
        whisper::PackedMatrix fc2; // [width, feedForward]
        const float* fc2Bias;
    };

    // One window's activations, kept between windows. `projections` also holds the first
    // convolution's output [melFrames, width].
    struct Workspace {
        std::vector<float> x;           // [audioFrames, width]
        std::vector<float> normed;      // [audioFrames, width]
        std::vector<float> projections; // [audioFrames, 3·width]: each frame's query, key, value
        // Per head, its keys (scaled) as the weights of the scores and its values as the
        // weights of the mixed output: [audioFrames, headWidth] and [headWidth, audioFrames],
        // in the encoder's precision.
        std::vector<whisper::PackedMatrix> keys;
        std::vector<whisper::PackedMatrix> values;
    };

    Layer bindLayer(const std::string& prefix) const;
    // Weights [rows, columns] packed for products in the encoder's precision: float32 ones whose
    // values are exact in float16 stay float16 in memory.
    whisper::PackedMatrix packed(const std::vector<float>& weight, std::size_t rows, std::size_t columns,
                                 bool exactInFloat16) const;
    // The tensor `name` packed so; its pages of the model file are dropped once read.
    whisper::PackedMatrix packed(const std::string& name, std::size_t rows, std::size_t columns) const;
    // The checkpoint's [out, channels, 3] convolution weights `name` as [out, 3·channels], tap by
    // tap: the product's view of the unfolded input.
    whisper::PackedMatrix convolutionWeights(const std::string& name, std::size_t out, std::size_t channels) const;

    void convolutions(const float* mel, Workspace& workspace) const;
    void attention(const Layer& layer, Workspace& workspace) const;
    // Each head's keys and values from the projections into the workspace's packed matrices.
    void packHeads(Workspace& workspace) const;
    // Each head's softmax-weighted values into its columns of mixed [audioFrames, width].
    void mixHeads(Workspace& workspace, float* mixed) const;
    void feedForward(const Layer& layer, Workspace& workspace) const;

    WhisperDimensions dimensions_;
    WhisperTensors tensors_;
    whisper::WeightPrecision precision_;
    whisper::PackedMatrix conv1_; // [width, 3·melBins]: each output's weights tap by tap
    const float* conv1Bias_;
    whisper::PackedMatrix conv2_; // [width, 3·width]
    const float* conv2Bias_;
    const float* positions_;
    const float* finalNormWeight_;
    const float* finalNormBias_;
    std::vector<Layer> layers_;
    std::unique_ptr<WorkspacePool<Workspace>> workspaces_;
};

} // namespace platform
