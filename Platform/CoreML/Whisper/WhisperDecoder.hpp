#pragma once

#include "Platform/CoreML/Whisper/WhisperAttentionWeights.hpp"
#include "Platform/CoreML/Whisper/WhisperCrossAttention.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/CoreML/Whisper/WhisperFeedForwardWeights.hpp"
#include "Platform/CoreML/Whisper/LargePageBuffer.hpp"
#include "Platform/CoreML/Whisper/PackedMatrix.hpp"
#include "Platform/CoreML/Whisper/WeightRows.hpp"
#include "Platform/CoreML/Whisper/WhisperTensors.hpp"
#include "Platform/Foundation/Float16.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Whisper's text decoder, one token per step over a key-value cache held by the caller:
// learned positions, pre-norm blocks of self-attention, cross-attention and GELU MLP, final
// LayerNorm and logits through the token embedding. Stateless after construction.
class WhisperDecoder {
public:
    // One step. The caches are [layers·width, cacheSize] (channel layer·width + i), the masks
    // [cacheSize]; the step's own key and value take the places marked in `updateMask`.
    struct Step {
        std::int32_t token = 0;
        std::int32_t position = 0; // learned-position index, the number of tokens before this one
        const Float16* keyCache = nullptr;
        const Float16* valueCache = nullptr;
        const std::int32_t* updateMask = nullptr;
        const Float16* paddingMask = nullptr; // additive: 0 open, -10000 closed
        std::size_t cacheSize = 0;
        const WhisperCrossAttention* crossAttention = nullptr;
    };

    struct Result {
        std::vector<float> logits;      // [vocabulary]
        std::vector<float> keyUpdate;   // [layers·width]
        std::vector<float> valueUpdate; // [layers·width]
        std::vector<float> alignment;   // [audioFrames], empty without alignment heads
    };

    // Throws MLModelError when a tensor is missing or misshapen, std::runtime_error when an
    // alignment head does not exist.
    WhisperDecoder(const WhisperDimensions& dimensions, WhisperTensors tensors, AlignmentHeads alignmentHeads);

    const WhisperDimensions& dimensions() const noexcept { return dimensions_; }
    bool hasAlignmentHeads() const noexcept { return !alignmentHeads_.empty(); }

    // encoderOutput [audioFrames, width] time-major.
    std::shared_ptr<const WhisperCrossAttention> crossAttention(const float* encoderOutput) const;

    // Throws MLModelError for a token outside the vocabulary or a position beyond the learned
    // positions.
    Result step(const Step& step) const;

private:
    using Attention = WhisperAttentionWeights;
    struct Layer {
        Attention self;
        Attention cross;
        WhisperFeedForwardWeights feedForward;
        // The cross-attention key and value weights, packed for the products over a window's
        // frames: [width, width] each.
        whisper::PackedMatrix crossKey;
        whisper::PackedMatrix crossValue;
    };

    void selfAttention(const Step& step, std::size_t layerIndex, std::size_t attended, std::vector<float>& x,
                       Result& result) const;
    void crossAttention(const Step& step, std::size_t layerIndex, std::vector<float>& x, Result& result) const;
    void feedForward(const Layer& layer, std::vector<float>& x) const;
    // A cross-attention projection [width, width] packed for float32 products, float16 in memory
    // when the file holds it so; its pages of the file are dropped once read.
    whisper::PackedMatrix crossProjection(const std::string& name) const;
    // Copies the matrices a step reads (in whichever precision the file holds them) into
    // stepMatrices_ and points the layers there.
    void gatherStepMatrices();

    WhisperDimensions dimensions_;
    WhisperTensors tensors_;
    AlignmentHeads alignmentHeads_;
    whisper::WeightRows tokenEmbedding_; // [vocabulary, width], also the logits' weights
    const float* positionEmbedding_;
    const float* finalNormWeight_;
    const float* finalNormBias_;
    std::vector<Layer> layers_;
    whisper::LargePageBuffer stepMatrices_;
};

} // namespace platform
