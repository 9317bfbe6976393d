#pragma once

#include "Platform/CoreML/Whisper/WhisperAttentionWeights.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/CoreML/Whisper/WhisperFeedForwardWeights.hpp"
#include "Platform/CoreML/Whisper/WhisperTensors.hpp"
#include "Platform/CoreML/Whisper/WorkspacePool.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Whisper's audio encoder: two convolutions with GELU (the second halving time), sinusoidal
// positions, pre-norm transformer blocks, final LayerNorm. Stateless after construction apart
// from reusable scratch memory, so encode() may run on several threads at once.
class WhisperEncoder {
public:
    // Binds the tensors (named as in the checkpoint below "model.encoder."); throws
    // MLModelError when one is missing or has the wrong shape.
    WhisperEncoder(const WhisperDimensions& dimensions, WhisperTensors tensors);

    // mel [melBins, melFrames] band-major → embeddings [audioFrames, width] time-major,
    // handed to `consume` while they are still in the encoder's scratch memory (valid only
    // during the call), so a window's output is not copied.
    void encode(const float* mel, const std::function<void(const float* embeddings)>& consume) const;

    [[nodiscard]] const WhisperDimensions& dimensions() const { return dimensions_; }

    // Whisper's fixed positions: [sin(t·f_i) | cos(t·f_i)], f_i = 10000^(-i/(width/2-1)).
    static std::vector<float> sinusoids(std::size_t frames, std::size_t width);

private:
    struct Layer {
        WhisperAttentionWeights attention;
        WhisperFeedForwardWeights feedForward;
    };

    // One window's activations, kept between windows. `projections` also holds the first
    // convolution's output [melFrames, width].
    struct Workspace {
        std::vector<float> x;           // [audioFrames, width]
        std::vector<float> normed;      // [audioFrames, width]
        std::vector<float> projections; // query, key, value: 3 × [audioFrames, width]
        std::vector<float> inner;       // [audioFrames, feedForward]
    };

    void convolutions(const float* mel, Workspace& workspace) const;
    void attention(const Layer& layer, Workspace& workspace) const;
    void feedForward(const Layer& layer, Workspace& workspace) const;

    WhisperDimensions dimensions_;
    WhisperTensors tensors_;
    std::vector<float> conv1Taps_; // [3, width, melBins]
    const float* conv1Bias_;
    std::vector<float> conv2Taps_; // [3, width, width]
    const float* conv2Bias_;
    const float* positions_;
    const float* finalNormWeight_;
    const float* finalNormBias_;
    std::vector<Layer> layers_;
    std::unique_ptr<WorkspacePool<Workspace>> workspaces_;
};

} // namespace platform
